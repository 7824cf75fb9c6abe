// One translator turns a parsed GeoJSON document into the segment table,
// whatever parsed it: simdjson, a few times as fast as a DOM of its own (and
// a large collection is read on every core, io/detail/geojson_pieces.cpp),
// or nlohmann's parser where simdjson is not built in (WebAssembly) or
// refuses a text that is JSON all the same (an integer past 64 bits). When
// the text is not JSON, or repeats a key that decides the geometry,
// nlohmann's parser says what and where (io/detail/geojson_reference.cpp).
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/geojson/detail/readers.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/crs.h"
#include "io/table/read_result.h"
#include "io/table/table_builder.h"

#ifdef POLYJOIN_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace io::geojson {
namespace detail {
namespace {

using json = nlohmann::ordered_json;

// Real data nests a collection a level or two; a limit keeps hostile input
// off the stack.
constexpr int kMaxNesting = 64;

// What a value is, whichever parser read it. kUInt64: an integer past the
// largest int64 that still fits 64 bits.
enum class Kind { kNull, kBool, kInt64, kUInt64, kDouble, kString, kObject, kArray };

// The place of a value in the document, as a JSON path ("$.features[3]"),
// kept on the stack as the translator goes down and written out only for a
// message.
struct Place {
  const Place* parent = nullptr;
  std::string_view key;  // ".geometry", or "$" at the root; empty for an index
  std::size_t index = 0;

  Place member(std::string_view name) const { return Place{this, name, 0}; }
  Place item(std::size_t i) const { return Place{this, {}, i}; }
  std::string text() const {
    std::string out = parent ? parent->text() : std::string();
    if (key.empty()) return out + "[" + std::to_string(index) + "]";
    return out + std::string(key);
  }
};

#ifdef POLYJOIN_HAVE_SIMDJSON
// simdjson's DOM: its objects keep every member, repeated keys too.
struct SimdjsonDom {
  using Element = simdjson::dom::element;
  static constexpr bool kRepeats = true;

  static Kind kind(Element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
      case element_type::OBJECT:
        return Kind::kObject;
      case element_type::ARRAY:
        return Kind::kArray;
      case element_type::INT64:
        return Kind::kInt64;
      case element_type::UINT64:
        // The parser gives UINT64 only past the largest int64.
        return Kind::kUInt64;
      case element_type::DOUBLE:
        return Kind::kDouble;
      case element_type::STRING:
        return Kind::kString;
      case element_type::BOOL:
        return Kind::kBool;
      case element_type::NULL_VALUE:
        break;
    }
    return Kind::kNull;
  }
  static bool boolean(Element value) { return value.get_bool().value_unsafe(); }
  static std::int64_t int64(Element value) { return value.get_int64().value_unsafe(); }
  static double real(Element value) {
    switch (value.type()) {
      case simdjson::dom::element_type::INT64:
        return static_cast<double>(value.get_int64().value_unsafe());
      case simdjson::dom::element_type::UINT64:
        return static_cast<double>(value.get_uint64().value_unsafe());
      default:
        return value.get_double().value_unsafe();
    }
  }
  static std::string_view string(Element value) { return value.get_string().value_unsafe(); }
  // Whether the value is a number, and which, in one look at its type.
  static bool number(Element value, double& number) {
    switch (value.type()) {
      case simdjson::dom::element_type::INT64:
        number = static_cast<double>(value.get_int64().value_unsafe());
        return true;
      case simdjson::dom::element_type::UINT64:
        number = static_cast<double>(value.get_uint64().value_unsafe());
        return true;
      case simdjson::dom::element_type::DOUBLE:
        number = value.get_double().value_unsafe();
        return true;
      default:
        return false;
    }
  }
  static std::size_t size(Element value) {
    const simdjson::dom::array array = value.get_array().value_unsafe();
    return array.size();
  }
  template <typename F>
  static bool eachItem(Element value, F&& f) {
    const simdjson::dom::array array = value.get_array().value_unsafe();
    for (const Element item : array) {
      if (!f(item)) return false;
    }
    return true;
  }
  template <typename F>
  static bool eachMember(Element value, F&& f) {
    const simdjson::dom::object object = value.get_object().value_unsafe();
    for (const simdjson::dom::key_value_pair member : object) {
      if (!f(member.key, member.value)) return false;
    }
    return true;
  }

  static bool hasRepeatedKey(Element value) {
    const simdjson::dom::object object = value.get_object().value_unsafe();
    const std::size_t size = object.size();
    if (size < 2) return false;
    constexpr std::size_t kFew = 16;
    if (size <= kFew) {
      std::array<std::string_view, kFew> keys;
      std::size_t count = 0;
      for (const simdjson::dom::key_value_pair member : object) {
        if (std::find(keys.begin(), keys.begin() + count, member.key) != keys.begin() + count) {
          return true;
        }
        keys[count++] = member.key;
      }
      return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(size);
    for (const simdjson::dom::key_value_pair member : object) keys.push_back(member.key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  // As nlohmann's DOM holds it, so that its text is written by the same code
  // whichever parser read it: a repeated key keeps its first place and its
  // last value.
  static void toJson(Element value, json& out, bool& repeated) {
    switch (kind(value)) {
      case Kind::kObject:
        if (hasRepeatedKey(value)) repeated = true;
        out = json::object();
        eachMember(value, [&](std::string_view key, Element member) {
          toJson(member, out[std::string(key)], repeated);
          return true;
        });
        return;
      case Kind::kArray:
        out = json::array();
        eachItem(value, [&](Element item) {
          toJson(item, out.emplace_back(), repeated);
          return true;
        });
        return;
      case Kind::kInt64:
        out = int64(value);
        return;
      case Kind::kUInt64:
        out = value.get_uint64().value_unsafe();
        return;
      case Kind::kDouble:
        out = value.get_double().value_unsafe();
        return;
      case Kind::kString:
        out = std::string(string(value));
        return;
      case Kind::kBool:
        out = boolean(value);
        return;
      case Kind::kNull:
        out = nullptr;
        return;
    }
  }
  static std::string jsonText(Element value, bool& repeated) {
    json out;
    toJson(value, out, repeated);
    return out.dump();
  }
};
#endif

// nlohmann's DOM, where a repeated key has already kept its last value.
struct NlohmannDom {
  using Element = const json*;
  static constexpr bool kRepeats = false;

  static Kind kind(Element value) {
    switch (value->type()) {
      case json::value_t::object:
        return Kind::kObject;
      case json::value_t::array:
        return Kind::kArray;
      case json::value_t::number_integer:
        return Kind::kInt64;
      case json::value_t::number_unsigned:
        return value->get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()}
                   ? Kind::kUInt64
                   : Kind::kInt64;
      case json::value_t::number_float:
        return Kind::kDouble;
      case json::value_t::string:
        return Kind::kString;
      case json::value_t::boolean:
        return Kind::kBool;
      default:
        return Kind::kNull;
    }
  }
  static bool boolean(Element value) { return value->get<bool>(); }
  static std::int64_t int64(Element value) { return value->get<std::int64_t>(); }
  static double real(Element value) { return value->get<double>(); }
  static std::string_view string(Element value) { return value->get_ref<const std::string&>(); }
  static bool number(Element value, double& number) {
    if (!value->is_number()) return false;
    number = value->get<double>();
    return true;
  }
  static std::size_t size(Element array) { return array->size(); }
  template <typename F>
  static bool eachItem(Element array, F&& f) {
    for (const json& item : *array) {
      if (!f(&item)) return false;
    }
    return true;
  }
  template <typename F>
  static bool eachMember(Element object, F&& f) {
    for (const auto& member : object->items()) {
      if (!f(std::string_view(member.key()), &member.value())) return false;
    }
    return true;
  }
  static bool hasRepeatedKey(Element) { return false; }
  static std::string jsonText(Element value, bool&) { return value->dump(); }
};

// The geometries that are not lines: skipped, or refused with --strict.
bool IsSkippedGeometryType(std::string_view type) {
  return type == "Point" || type == "MultiPoint" || type == "Polygon" || type == "MultiPolygon";
}

// The members the translator looks at.
constexpr std::string_view kNamed[] = {"type",        "features",   "geometry", "properties",
                                       "coordinates", "geometries", "crs"};
enum Member { kType, kFeatures, kGeometry, kProperties, kCoordinates, kGeometries, kCrs };

template <typename Dom>
class Translator {
  using Element = typename Dom::Element;

 public:
  Translator(const ReadOptions& options, GeoJsonPart& part)
      : options_(options), part_(part), build_(part.table) {}

  // The whole document; false with error() set when a rule does not hold.
  bool readRoot(Element root) {
    const Place place{nullptr, "$", 0};
    Members members;
    if (!readObject(root, place, members)) return false;
    const std::string_view type = Dom::string(members.get(kType));
    // Without a "crs" member, GeoJSON is WGS 84 longitude and latitude, which
    // a GIS output then says it is.
    if (members.has(kCrs)) {
      takeCrs(members.get(kCrs));
    } else {
      part_.table.crsCode = "EPSG:4326";
    }
    part_.features = 1;
    if (type == "FeatureCollection") {
      if (!members.has(kFeatures)) return missing(place, "features");
      const Place list = place.member(".features");
      const Element features = members.use(kFeatures);
      if (Dom::kind(features) != Kind::kArray) {
        return fail(list, "expected an array of features");
      }
      if (!readFeatureList(features, list)) return false;
    } else if (type == "Feature") {
      build_.startFeature(0);
      if (!readFeature(members, place)) return false;
    } else {
      build_.startFeature(0);
      if (!readGeometry(members, place, 0)) return false;
    }
    part_.firstCell.resize(part_.table.featureIds.size(), part_.cells.size());
    members.checkTheRest(repeated_);
    return true;
  }

  // A piece of a collection's features, numbered from 0: at least one, or the
  // commas around the piece would not have been between two features.
  bool readFeatures(Element root) {
    if (Dom::kind(root) != Kind::kArray) return false;
    // Room for a feature of a segment each, as most are, so that the columns
    // are not copied as they grow; given back where most had no lines.
    const std::size_t count = Dom::size(root);
    SegmentTable& table = part_.table;
    table.segments.reserve(count);
    table.feature.reserve(count);
    table.featureIds.reserve(count);
    table.values.reserve(count);
    part_.firstCell.reserve(count);
    const Place list{nullptr, "$.features", 0};
    if (!readFeatureList(root, list)) return false;
    part_.firstCell.resize(table.featureIds.size(), part_.cells.size());
    if (table.featureIds.size() < count / 2) {
      table.segments.shrink_to_fit();
      table.feature.shrink_to_fit();
      table.featureIds.shrink_to_fit();
      table.values.shrink_to_fit();
      part_.firstCell.shrink_to_fit();
    }
    return count > 0;
  }

  // Whether some object repeats a key: the document is then read with the
  // last value of each, unless the key decides the geometry, which nlohmann's
  // parser is asked to report.
  bool repeatedKeys() const { return repeated_; }
  // "PATH: message" of the rule that did not hold.
  const std::string& error() const { return error_; }

 private:
  // The members of one object that the translator looks at, found in one
  // pass, the last of a repeated key; those it then does not read, and every
  // other member, are still looked through for repeated keys.
  class Members {
   public:
    void collect(Element object, bool& repeated) {
      if (Dom::kRepeats && !repeated && Dom::hasRepeatedKey(object)) repeated = true;
      Dom::eachMember(object, [&](std::string_view key, Element value) {
        const auto named = std::find(std::begin(kNamed), std::end(kNamed), key);
        if (named == std::end(kNamed)) {
          if (!repeated) LookThrough(value, repeated);
        } else {
          const auto which = static_cast<std::size_t>(named - std::begin(kNamed));
          values_[which] = value;
          present_ |= 1u << which;
        }
        return true;
      });
    }
    bool has(Member member) const { return (present_ >> member) & 1u; }
    Element get(Member member) const { return values_[member]; }
    // The member's value as read: its keys are looked through where it is read.
    Element use(Member member) {
      used_ |= 1u << member;
      return values_[member];
    }
    void checkTheRest(bool& repeated) const {
      for (std::size_t i = 0; i < values_.size() && !repeated; ++i) {
        if (((present_ & ~used_) >> i) & 1u) LookThrough(values_[i], repeated);
      }
    }

   private:
    std::array<Element, std::size(kNamed)> values_{};
    unsigned present_ = 0;
    unsigned used_ = 0;
  };

  // Sets `repeated` when an object in `value` repeats a key.
  static void LookThrough(Element value, bool& repeated) {
    if constexpr (Dom::kRepeats) {
      const Kind kind = Dom::kind(value);
      if (kind == Kind::kObject) {
        if (Dom::hasRepeatedKey(value)) repeated = true;
        Dom::eachMember(value, [&](std::string_view, Element member) {
          LookThrough(member, repeated);
          return !repeated;
        });
      } else if (kind == Kind::kArray) {
        Dom::eachItem(value, [&](Element item) {
          LookThrough(item, repeated);
          return !repeated;
        });
      }
    }
  }

  bool fail(const Place& place, const std::string& message) {
    error_ = place.text() + ": " + message;
    return false;
  }
  bool missing(const Place& place, std::string_view key) {
    return fail(place, "missing \"" + std::string(key) + "\"");
  }

  // An object with a string "type", its members collected.
  bool readObject(Element value, const Place& place, Members& members) {
    if (Dom::kind(value) != Kind::kObject) return fail(place, "expected an object");
    members.collect(value, repeated_);
    if (!members.has(kType)) return missing(place, "type");
    if (Dom::kind(members.get(kType)) != Kind::kString) {
      return fail(place.member(".type"), "expected a string");
    }
    return true;
  }

  bool readFeatureList(Element features, const Place& list) {
    std::size_t index = 0;
    const bool read = Dom::eachItem(features, [&](Element feature) {
      build_.startFeature(static_cast<std::int64_t>(index));
      const Place place = list.item(index++);
      Members members;
      if (!readObject(feature, place, members) || !readFeature(members, place)) return false;
      members.checkTheRest(repeated_);
      return true;
    });
    part_.features = index;
    return read;
  }

  // The CRS of the older GeoJSON, as GIS tools still write it for projected
  // data, kept as its code so that the output names it again: by name
  // ("crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::25832"}})
  // or by its EPSG code ({"type": "EPSG", "properties": {"code": 25832}}).
  // Any other (a link, null) leaves the CRS unknown.
  void takeCrs(Element crs) {
    Element type{}, properties{}, value{};
    if (!LastMember(crs, "type", type) || Dom::kind(type) != Kind::kString ||
        !LastMember(crs, "properties", properties)) {
      return;
    }
    if (Dom::string(type) == "name" && LastMember(properties, "name", value) &&
        Dom::kind(value) == Kind::kString) {
      part_.table.crsCode = CrsCodeOfName(Dom::string(value));
    } else if (Dom::string(type) == "EPSG" && LastMember(properties, "code", value)) {
      if (Dom::kind(value) == Kind::kInt64) {
        part_.table.crsCode = CrsCodeOfName("EPSG:" + std::to_string(Dom::int64(value)));
      } else if (Dom::kind(value) == Kind::kString) {
        part_.table.crsCode = CrsCodeOfName("EPSG:" + std::string(Dom::string(value)));
      }
    }
  }

  // The last member `key` of `object`, as a DOM that keeps one of each has it.
  static bool LastMember(Element object, std::string_view key, Element& value) {
    if (Dom::kind(object) != Kind::kObject) return false;
    bool found = false;
    Dom::eachMember(object, [&](std::string_view name, Element member) {
      if (name == key) {
        value = member;
        found = true;
      }
      return true;
    });
    return found;
  }

  bool readFeature(Members& members, const Place& place) {
    if (Dom::string(members.get(kType)) != "Feature") {
      return fail(place.member(".type"), "expected \"Feature\"");
    }
    if (!members.has(kGeometry)) return missing(place, "geometry");
    const Element geometry = members.use(kGeometry);
    if (Dom::kind(geometry) == Kind::kNull) return true;
    const std::size_t featuresBefore = part_.table.featureIds.size();
    {
      const Place geometryPlace = place.member(".geometry");
      Members parts;
      if (!readObject(geometry, geometryPlace, parts) || !readGeometry(parts, geometryPlace, 0)) {
        return false;
      }
      parts.checkTheRest(repeated_);
    }
    if (part_.table.featureIds.size() == featuresBefore) return true;  // no lines, no feature
    part_.firstCell.resize(part_.table.featureIds.size(), part_.cells.size());
    if (members.has(kProperties) && Dom::kind(members.get(kProperties)) == Kind::kObject) {
      takeProperties(members.use(kProperties));
    }
    return true;
  }

  void takeProperties(Element properties) {
    if (Dom::kRepeats && Dom::hasRepeatedKey(properties)) {
      repeated_ = true;
      // A repeated key keeps its first place and its last value.
      std::vector<std::pair<std::string_view, Element>> unique;
      Dom::eachMember(properties, [&](std::string_view key, Element value) {
        const auto seen = std::find_if(unique.begin(), unique.end(),
                                       [&](const auto& item) { return item.first == key; });
        if (seen == unique.end()) {
          unique.emplace_back(key, value);
        } else {
          seen->second = value;
        }
        return true;
      });
      for (const auto& [key, value] : unique) takeProperty(key, value);
      return;
    }
    Dom::eachMember(properties, [&](std::string_view key, Element value) {
      takeProperty(key, value);
      return true;
    });
  }

  void takeProperty(std::string_view key, Element value) {
    std::vector<Field>& fields = part_.table.fields;
    // Properties mostly come in the same order from feature to feature.
    std::size_t column = nextColumn_;
    if (column >= fields.size() || fields[column].name != key) {
      column = ColumnOf(key);
      if (column == fields.size()) {
        fields.push_back(Field{std::string(key), Field::Type::kInteger, Field::Subtype::kBoolean});
        part_.fieldSeen.push_back(false);
        if (!columns_.empty()) columns_.emplace(fields.back().name, column);
      }
    }
    nextColumn_ = column + 1;
    auto& [cellColumn, cell] = part_.cells.emplace_back();
    cellColumn = static_cast<std::uint32_t>(column);
    // The type that holds this value and every earlier one of the field.
    Field::Type type = Field::Type::kString;
    Field::Subtype subtype = Field::Subtype::kNone;
    switch (Dom::kind(value)) {
      case Kind::kNull:
        return;
      case Kind::kBool:
        cell = std::int64_t{Dom::boolean(value) ? 1 : 0};
        type = Field::Type::kInteger;
        subtype = Field::Subtype::kBoolean;
        break;
      case Kind::kInt64: {
        const std::int64_t integer = Dom::int64(value);
        cell = integer;
        type = integer >= std::numeric_limits<std::int32_t>::min() &&
                       integer <= std::numeric_limits<std::int32_t>::max()
                   ? Field::Type::kInteger
                   : Field::Type::kInteger64;
        break;
      }
      case Kind::kUInt64:
      case Kind::kDouble:
        cell = Dom::real(value);
        type = Field::Type::kReal;
        break;
      case Kind::kString:
        cell = std::string(Dom::string(value));
        break;
      case Kind::kObject:
      case Kind::kArray:
        cell = Dom::jsonText(value, repeated_);
        subtype = Field::Subtype::kJson;  // written back as JSON, not as a string of it
        break;
    }
    bool seen = part_.fieldSeen[column];
    WidenFieldType(fields[column], seen, type, subtype);
    part_.fieldSeen[column] = seen;
  }

  // The column of the field named `key`, or the number of fields: a scan
  // while they are few, a hash once a document has many.
  std::size_t ColumnOf(std::string_view key) {
    const std::vector<Field>& fields = part_.table.fields;
    constexpr std::size_t kFew = 32;
    if (fields.size() <= kFew) {
      return static_cast<std::size_t>(std::find_if(fields.begin(), fields.end(),
                                                   [&](const Field& f) { return f.name == key; }) -
                                      fields.begin());
    }
    if (columns_.empty()) {
      for (std::size_t c = 0; c < fields.size(); ++c) columns_.emplace(fields[c].name, c);
    }
    const auto found = columns_.find(key);
    return found == columns_.end() ? fields.size() : found->second;
  }

  bool readGeometry(Members& members, const Place& place, int depth) {
    const std::string_view type = Dom::string(members.get(kType));
    if (type == "GeometryCollection") {
      if (depth == kMaxNesting) return fail(place, "geometry collections nested too deeply");
      if (!members.has(kGeometries)) return missing(place, "geometries");
      const Element parts = members.use(kGeometries);
      const Place list = place.member(".geometries");
      if (Dom::kind(parts) != Kind::kArray) return fail(list, "expected an array");
      std::size_t index = 0;
      return Dom::eachItem(parts, [&](Element part) {
        const Place partPlace = list.item(index++);
        Members partMembers;
        if (!readObject(part, partPlace, partMembers) ||
            !readGeometry(partMembers, partPlace, depth + 1)) {
          return false;
        }
        partMembers.checkTheRest(repeated_);
        return true;
      });
    }
    if (IsSkippedGeometryType(type)) {
      if (options_.strict) {
        return fail(place.member(".type"),
                    std::string(type) + " is not a line (--strict takes lines only)");
      }
      part_.skipped.add(type);
      return true;
    }
    const bool line = type == "LineString";
    if (!line && type != "MultiLineString") {
      return fail(place.member(".type"),
                  "unsupported geometry type " + scan::Quoted(type) +
                      ": only LineString, MultiLineString and GeometryCollection");
    }
    if (!members.has(kCoordinates)) return missing(place, "coordinates");
    const Element coordinates = members.use(kCoordinates);
    const Place list = place.member(".coordinates");
    if (Dom::kind(coordinates) != Kind::kArray) return fail(list, "expected an array");
    if (line) return readLine(coordinates, list);
    std::size_t index = 0;
    return Dom::eachItem(coordinates, [&](Element positions) {
      const Place linePlace = list.item(index++);
      if (Dom::kind(positions) != Kind::kArray) {
        return fail(linePlace, "expected an array of positions");
      }
      return readLine(positions, linePlace);
    });
  }

  bool readLine(Element positions, const Place& list) {
    build_.startPath();
    std::size_t index = 0;
    return Dom::eachItem(positions, [&](Element position) {
      if (Dom::kind(position) != Kind::kArray) {
        return fail(list.item(index), "expected a position [x, y] or [x, y, z]");
      }
      // Elements after z have no agreed meaning; they must still be numbers,
      // and are looked at first, then z, y and x.
      std::array<double, 3> xyz{};
      std::size_t count = 0, extra = 0;
      unsigned notNumbers = 0;  // of x, y and z, a bit each
      Dom::eachItem(position, [&](Element value) {
        double number = 0;
        const bool isNumber = Dom::number(value, number);
        if (count < 3) {
          xyz[count] = number;
          notNumbers |= isNumber ? 0u : 1u << count;
        } else if (extra == 0 && !isNumber) {
          extra = count;
        }
        ++count;
        return true;
      });
      const Place place = list.item(index++);
      if (count < 2) return fail(place, "expected a position [x, y] or [x, y, z]");
      if (extra != 0) return fail(place.item(extra), "expected a number");
      if (notNumbers != 0) {
        return fail(place.item(notNumbers & 4u ? 2 : notNumbers & 2u ? 1 : 0), "expected a number");
      }
      if (count >= 3) {
        build_.useZ();
        build_.vertex(xyz[0], xyz[1], xyz[2]);
      } else {
        build_.vertex(xyz[0], xyz[1]);
      }
      return true;
    });
  }

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };

  const ReadOptions& options_;
  GeoJsonPart& part_;
  TableBuilder build_;
  bool repeated_ = false;
  std::string error_;
  std::size_t nextColumn_ = 0;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> columns_;
};

}  // namespace

bool HasFastGeoJsonReader() {
#ifdef POLYJOIN_HAVE_SIMDJSON
  return true;
#else
  return false;
#endif
}

struct GeoJsonPartReader::State {
#ifdef POLYJOIN_HAVE_SIMDJSON
  simdjson::dom::parser parser;
  std::string padded;  // the text, then the parser's padding
#endif
};

GeoJsonPartReader::GeoJsonPartReader() : state_(std::make_unique<State>()) {}
GeoJsonPartReader::~GeoJsonPartReader() = default;

bool GeoJsonPartReader::read(std::initializer_list<std::string_view> texts,
                             const ReadOptions& options, GeoJsonPart& part, GeoJsonText kind) {
#ifdef POLYJOIN_HAVE_SIMDJSON
  std::string& padded = state_->padded;
  padded.clear();
  for (const std::string_view text : texts) padded.append(text);
  const std::size_t size = padded.size();
  // The parser reads past the end of its input.
  padded.append(simdjson::SIMDJSON_PADDING, ' ');
  std::string_view text = scan::WithoutByteOrderMark(std::string_view(padded.data(), size));
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  simdjson::dom::parser& parser = state_->parser;
  // The features of a piece are one level less deep than in their document.
  const std::size_t depth =
      kind == GeoJsonText::kDocument ? kGeoJsonMaxDepth : kGeoJsonMaxDepth - 1;
  // Room to spare, so that a somewhat larger part next does not allocate anew.
  const std::size_t room =
      std::max(text.size(), std::min(text.size() + text.size() / 4, parser.max_capacity()));
  if ((parser.capacity() < text.size() || parser.max_depth() != depth) &&
      parser.allocate(room, depth)) {
    return false;
  }
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), false).get(root)) return false;
  Translator<SimdjsonDom> translator(options, part);
  const bool read =
      kind == GeoJsonText::kDocument ? translator.readRoot(root) : translator.readFeatures(root);
  return read && !translator.repeatedKeys();
#else
  static_cast<void>(texts);
  static_cast<void>(options);
  static_cast<void>(part);
  static_cast<void>(kind);
  return false;
#endif
}

bool ReadGeoJsonPart(std::string_view text, const ReadOptions& options, GeoJsonPart& part,
                     GeoJsonText kind) {
  GeoJsonPartReader reader;
  return reader.read({text}, options, part, kind);
}

namespace {

// The document translated into `part`, or false where simdjson does not take
// the text; the parser's memory is given back before the part is joined.
bool TranslateWithSimdjson(std::string_view text, const std::string& name,
                           const ReadOptions& options, const JsonSource* source,
                           GeoJsonPart& part) {
#ifdef POLYJOIN_HAVE_SIMDJSON
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  simdjson::dom::parser parser;
  std::string padded;
  padded.append(text);
  padded.append(simdjson::SIMDJSON_PADDING, ' ');  // the parser reads past the end
  simdjson::dom::element root;
  const std::size_t depth = kGeoJsonMaxDepth + (source ? source->addedDepth : 0);
  const std::size_t room =
      std::max(text.size(), std::min(text.size() + text.size() / 4, parser.max_capacity()));
  if (parser.allocate(room, depth) || parser.parse(padded.data(), text.size(), false).get(root)) {
    return false;
  }
  Translator<SimdjsonDom> translator(options, part);
  const bool read = translator.readRoot(root);
  // A repeated key that decides the geometry is what is wrong first.
  if (!read || translator.repeatedKeys()) ParseJsonOrFail(text, name, nullptr, source);
  if (!read) throw InputError(name + ": " + translator.error());
  return true;
#else
  static_cast<void>(text);
  static_cast<void>(name);
  static_cast<void>(options);
  static_cast<void>(source);
  static_cast<void>(part);
  return false;
#endif
}

void TranslateWithNlohmann(std::string_view text, const std::string& name,
                           const ReadOptions& options, const JsonSource* source,
                           GeoJsonPart& part) {
  json root;
  ParseJsonOrFail(text, name, &root, source);
  Translator<NlohmannDom> translator(options, part);
  if (!translator.readRoot(&root)) throw InputError(name + ": " + translator.error());
}

}  // namespace

ReadResult ReadGeoJsonDocument(std::string_view text, const std::string& name,
                               const ReadOptions& options, bool withSimdjson,
                               const JsonSource* source) {
  text = scan::WithoutByteOrderMark(text);
  std::vector<GeoJsonPart> parts(1);
  if (!withSimdjson || !TranslateWithSimdjson(text, name, options, source, parts.front())) {
    TranslateWithNlohmann(text, name, options, source, parts.front());
  }
  return JoinGeoJsonParts(parts);
}

}  // namespace detail
}  // namespace io::geojson
