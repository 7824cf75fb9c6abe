// GeoJSON: a FeatureCollection, a Feature or a bare geometry, of LineString
// and MultiLineString geometries (inside GeometryCollections too), with the
// third element of a position as Z. The rules and messages are the reference
// reader's (io/geojson/detail/reference.cpp); this reader parses with
// simdjson, a few times as fast on one core (and a large collection is read
// on every core, io/geojson/detail/pieces.cpp), and takes a document only
// when every rule holds and the parser leaves nothing to judge: on any error
// or doubt (a repeated key, an integer past 64 bits, nesting near the limit)
// it hands the whole document to the reference reader, which reads it or
// says what is wrong and where.
#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/number_text.h"
#include "geometry/parallel.h"
#include "io/geojson/detail/readers.h"
#include "io/geojson/geojson.h"
#include "io/pieces/pieces.h"
#include "io/scan/places.h"
#include "io/table/table_builder.h"

#ifdef POLYJOIN_HAVE_SIMDJSON
#include <simdjson.h>

#include <array>
#include <nlohmann/json.hpp>
#endif

namespace io::geojson {
namespace detail {
namespace {

#ifdef POLYJOIN_HAVE_SIMDJSON
namespace dom = simdjson::dom;
using dom::element_type;

// Shallower than the reference reader's limit, so that it is the one that
// reports a document nested too deeply, with its place.
constexpr std::size_t kMaxDepth = 200;
constexpr int kMaxNesting = 64;

// The members the reader looks at.
constexpr std::string_view kNamed[] = {"type",        "features",   "geometry", "properties",
                                       "coordinates", "geometries", "crs"};
enum Member { kType, kFeatures, kGeometry, kProperties, kCoordinates, kGeometries, kCrs };

bool AsNumber(dom::element value, double& number) {
  switch (value.type()) {
    case element_type::INT64:
      number = static_cast<double>(value.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      number = static_cast<double>(value.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      number = value.get_double().value_unsafe();
      return true;
    default:
      return false;
  }
}

// The parser keeps every member of an object; the reference reader refuses a
// repeated key that decides the geometry and keeps the last of any other.
bool HasRepeatedKey(dom::object object) {
  const std::size_t size = object.size();
  if (size < 2) return false;
  constexpr std::size_t kFew = 16;
  if (size <= kFew) {
    std::array<std::string_view, kFew> keys;
    std::size_t count = 0;
    for (const dom::key_value_pair field : object) {
      if (std::find(keys.begin(), keys.begin() + count, field.key) != keys.begin() + count) {
        return true;
      }
      keys[count++] = field.key;
    }
    return false;
  }
  std::vector<std::string_view> keys;
  keys.reserve(size);
  for (const dom::key_value_pair field : object) keys.push_back(field.key);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// Whether no object in `value` repeats a key.
bool WithoutRepeatedKeys(dom::element value) {
  if (value.type() == element_type::OBJECT) {
    const dom::object object = value.get_object().value_unsafe();
    if (HasRepeatedKey(object)) return false;
    for (const dom::key_value_pair field : object) {
      if (!WithoutRepeatedKeys(field.value)) return false;
    }
  } else if (value.type() == element_type::ARRAY) {
    const dom::array array = value.get_array().value_unsafe();
    for (const dom::element item : array) {
      if (!WithoutRepeatedKeys(item)) return false;
    }
  }
  return true;
}

// An object or array property's value as the reference reader's DOM holds
// it, for its JSON text to be written by the same code.
bool ToJson(dom::element value, nlohmann::ordered_json& json) {
  switch (value.type()) {
    case element_type::OBJECT: {
      const dom::object object = value.get_object().value_unsafe();
      if (HasRepeatedKey(object)) return false;
      json = nlohmann::ordered_json::object();
      for (const dom::key_value_pair field : object) {
        if (!ToJson(field.value, json[std::string(field.key)])) return false;
      }
      return true;
    }
    case element_type::ARRAY: {
      const dom::array array = value.get_array().value_unsafe();
      json = nlohmann::ordered_json::array();
      for (const dom::element item : array) {
        if (!ToJson(item, json.emplace_back())) return false;
      }
      return true;
    }
    case element_type::INT64:
      json = value.get_int64().value_unsafe();
      return true;
    case element_type::UINT64:
      json = value.get_uint64().value_unsafe();
      return true;
    case element_type::DOUBLE:
      json = value.get_double().value_unsafe();
      return true;
    case element_type::STRING:
      json = std::string(value.get_string().value_unsafe());
      return true;
    case element_type::BOOL:
      json = value.get_bool().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      json = nullptr;
      return true;
  }
  return false;
}

// The members of one object that the reader looks at, found in one pass;
// those it then does not read, and every other member, must still hold no
// repeated key.
class Members {
 public:
  bool collect(dom::object object) {
    if (HasRepeatedKey(object)) return false;
    for (const dom::key_value_pair field : object) {
      const auto named = std::find(std::begin(kNamed), std::end(kNamed), field.key);
      if (named == std::end(kNamed)) {
        if (!WithoutRepeatedKeys(field.value)) return false;
      } else {
        const auto which = static_cast<std::size_t>(named - std::begin(kNamed));
        values_[which] = field.value;
        present_ |= 1u << which;
      }
    }
    return true;
  }
  bool has(Member member) const { return (present_ >> member) & 1u; }
  dom::element get(Member member) const { return values_[member]; }
  // The member's value as read: its keys were checked where it was read.
  dom::element use(Member member) {
    used_ |= 1u << member;
    return values_[member];
  }
  bool string(Member member, std::string_view& text) const {
    return has(member) && !values_[member].get_string().get(text);
  }
  bool restWithoutRepeatedKeys() const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (((present_ & ~used_) >> i) & 1u && !WithoutRepeatedKeys(values_[i])) return false;
    }
    return true;
  }

 private:
  std::array<dom::element, std::size(kNamed)> values_;
  unsigned present_ = 0;
  unsigned used_ = 0;
};

class FastReader {
 public:
  FastReader(const ReadOptions& options, GeoJsonPart& part)
      : options_(options), part_(part), build_(part.table) {}

  bool readRoot(dom::element root) {
    dom::object object;
    Members members;
    std::string_view type;
    if (root.get_object().get(object) || !members.collect(object) || !members.string(kType, type)) {
      return false;
    }
    if (members.has(kCrs)) takeCrs(members.get(kCrs));
    part_.features = 1;
    if (type == "FeatureCollection") {
      dom::array features;
      if (!members.has(kFeatures) || members.use(kFeatures).get_array().get(features)) return false;
      std::int64_t index = 0;
      for (const dom::element feature : features) {
        build_.startFeature(index++);
        if (!readFeature(feature)) return false;
      }
      part_.features = static_cast<std::size_t>(index);
    } else if (type == "Feature") {
      build_.startFeature(0);
      if (!readFeature(members)) return false;
    } else {
      build_.startFeature(0);
      if (!readGeometry(members, 0)) return false;
    }
    part_.firstCell.resize(part_.table.featureIds.size(), part_.cells.size());
    return members.restWithoutRepeatedKeys();
  }

  // A piece of a collection's features: at least one, or the commas around
  // the piece would not have been between two features.
  bool readFeatures(dom::element root) {
    dom::array features;
    if (root.get_array().get(features)) return false;
    // Room for a feature of a segment each, as most are, so that the columns
    // are not copied as they grow; given back where most had no lines.
    const std::size_t count = features.size();
    SegmentTable& table = part_.table;
    table.segments.reserve(count);
    table.feature.reserve(count);
    table.featureIds.reserve(count);
    table.values.reserve(count);
    part_.firstCell.reserve(count);
    std::int64_t index = 0;
    for (const dom::element feature : features) {
      build_.startFeature(index++);
      if (!readFeature(feature)) return false;
    }
    part_.features = static_cast<std::size_t>(index);
    part_.firstCell.resize(table.featureIds.size(), part_.cells.size());
    if (table.featureIds.size() < count / 2) {
      table.segments.shrink_to_fit();
      table.feature.shrink_to_fit();
      table.featureIds.shrink_to_fit();
      table.values.shrink_to_fit();
      part_.firstCell.shrink_to_fit();
    }
    return index > 0;
  }

 private:
  // As the reference reader takes the named CRS of the older GeoJSON.
  void takeCrs(dom::element crs) {
    dom::object properties;
    std::string_view type, text;
    if (crs.type() != element_type::OBJECT || crs["type"].get(type) || type != "name" ||
        crs["properties"].get(properties) || properties["name"].get(text)) {
      return;
    }
    part_.table.crsCode = CrsCodeOfName(text);
  }

  bool readFeature(dom::element feature) {
    dom::object object;
    Members members;
    return !feature.get_object().get(object) && members.collect(object) && readFeature(members) &&
           members.restWithoutRepeatedKeys();
  }

  bool readFeature(Members& members) {
    std::string_view type;
    if (!members.string(kType, type) || type != "Feature" || !members.has(kGeometry)) return false;
    const dom::element geometry = members.use(kGeometry);
    if (geometry.is_null()) return true;
    const std::size_t featuresBefore = part_.table.featureIds.size();
    if (!readGeometry(geometry, 0)) return false;
    if (part_.table.featureIds.size() == featuresBefore) return true;  // no lines, no feature
    part_.firstCell.resize(part_.table.featureIds.size(), part_.cells.size());
    if (members.has(kProperties) && members.get(kProperties).is_object()) {
      return takeProperties(members.use(kProperties).get_object().value_unsafe());
    }
    return true;
  }

  bool takeProperties(dom::object properties) {
    if (HasRepeatedKey(properties)) return false;
    std::vector<Field>& fields = part_.table.fields;
    std::size_t next = 0;  // properties mostly come in the same order
    for (const dom::key_value_pair item : properties) {
      std::size_t column = next;
      if (column >= fields.size() || fields[column].name != item.key) {
        column = static_cast<std::size_t>(
            std::find_if(fields.begin(), fields.end(),
                         [&](const Field& f) { return f.name == item.key; }) -
            fields.begin());
        if (column == fields.size()) {
          fields.push_back(
              Field{std::string(item.key), Field::Type::kInteger, Field::Subtype::kBoolean});
          part_.fieldSeen.push_back(false);
        }
      }
      next = column + 1;
      const dom::element value = item.value;
      auto& [cellColumn, cell] = part_.cells.emplace_back();
      cellColumn = static_cast<std::uint32_t>(column);
      Field::Type type = Field::Type::kString;
      Field::Subtype subtype = Field::Subtype::kNone;
      switch (value.type()) {
        case element_type::NULL_VALUE:
          continue;
        case element_type::BOOL:
          cell = std::int64_t{value.get_bool().value_unsafe() ? 1 : 0};
          type = Field::Type::kInteger;
          subtype = Field::Subtype::kBoolean;
          break;
        case element_type::INT64: {
          const std::int64_t integer = value.get_int64().value_unsafe();
          cell = integer;
          type = integer >= std::numeric_limits<std::int32_t>::min() &&
                         integer <= std::numeric_limits<std::int32_t>::max()
                     ? Field::Type::kInteger
                     : Field::Type::kInteger64;
          break;
        }
        case element_type::UINT64:  // past the largest int64
          cell = static_cast<double>(value.get_uint64().value_unsafe());
          type = Field::Type::kReal;
          break;
        case element_type::DOUBLE:
          cell = value.get_double().value_unsafe();
          type = Field::Type::kReal;
          break;
        case element_type::STRING:
          cell = std::string(value.get_string().value_unsafe());
          break;
        case element_type::OBJECT:
        case element_type::ARRAY: {
          nlohmann::ordered_json json;
          if (!ToJson(value, json)) return false;
          cell = json.dump();
          break;
        }
      }
      bool seen = part_.fieldSeen[column];
      WidenFieldType(fields[column], seen, type, subtype);
      part_.fieldSeen[column] = seen;
    }
    return true;
  }

  bool readGeometry(dom::element geometry, int depth) {
    dom::object object;
    Members members;
    return !geometry.get_object().get(object) && members.collect(object) &&
           readGeometry(members, depth) && members.restWithoutRepeatedKeys();
  }

  bool readGeometry(Members& members, int depth) {
    std::string_view type;
    if (!members.string(kType, type)) return false;
    if (type == "GeometryCollection") {
      dom::array parts;
      if (depth == kMaxNesting || !members.has(kGeometries) ||
          members.use(kGeometries).get_array().get(parts)) {
        return false;
      }
      for (const dom::element part : parts) {
        if (!readGeometry(part, depth + 1)) return false;
      }
      return true;
    }
    if (type == "Point" || type == "MultiPoint" || type == "Polygon" || type == "MultiPolygon") {
      if (options_.strict) return false;
      part_.skipped.add(type);
      return true;
    }
    const bool line = type == "LineString";
    if (!line && type != "MultiLineString") return false;
    dom::array coordinates;
    if (!members.has(kCoordinates) || members.use(kCoordinates).get_array().get(coordinates)) {
      return false;
    }
    if (line) return readLine(coordinates);
    for (const dom::element positions : coordinates) {
      dom::array array;
      if (positions.get_array().get(array) || !readLine(array)) return false;
    }
    return true;
  }

  bool readLine(dom::array positions) {
    build_.startPath();
    for (const dom::element position : positions) {
      dom::array array;
      if (position.get_array().get(array)) return false;
      std::array<double, 3> xyz{};
      std::size_t count = 0;
      for (const dom::element value : array) {
        double number;
        // Elements after z have no agreed meaning; they must still be numbers.
        if (!AsNumber(value, number)) return false;
        if (count < 3) xyz[count] = number;
        ++count;
      }
      if (count < 2) return false;
      if (count >= 3) {
        build_.useZ();
        build_.vertex(xyz[0], xyz[1], xyz[2]);
      } else {
        build_.vertex(xyz[0], xyz[1]);
      }
    }
    return true;
  }

  const ReadOptions& options_;
  GeoJsonPart& part_;
  TableBuilder build_;
};
#endif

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
  dom::parser parser;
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
  dom::parser& parser = state_->parser;
  // Room to spare, so that a somewhat larger part next does not allocate anew.
  const std::size_t room =
      std::max(text.size(), std::min(text.size() + text.size() / 4, parser.max_capacity()));
  if ((parser.capacity() < text.size() || parser.max_depth() != kMaxDepth) &&
      parser.allocate(room, kMaxDepth)) {
    return false;
  }
  dom::element root;
  if (parser.parse(text.data(), text.size(), false).get(root)) return false;
  FastReader reader(options, part);
  return kind == GeoJsonText::kDocument ? reader.readRoot(root) : reader.readFeatures(root);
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

ReadResult JoinGeoJsonParts(std::vector<GeoJsonPart>& parts) {
  ReadResult result;
  SegmentTable& table = result.table;
  // The fields and their types over all parts first, so that each part's
  // rows are then built on a thread of its own with their final values.
  std::vector<bool> seen;
  std::vector<std::vector<std::uint32_t>> columnsOf(parts.size());
  std::vector<std::int64_t> idShifts(parts.size());
  std::int64_t features = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    GeoJsonPart& part = parts[p];
    const std::vector<Field>& from = part.table.fields;
    std::vector<std::uint32_t>& columns = columnsOf[p];
    columns.resize(from.size());
    for (std::size_t c = 0; c < from.size(); ++c) {
      const auto known = std::find_if(table.fields.begin(), table.fields.end(),
                                      [&](const Field& f) { return f.name == from[c].name; });
      columns[c] = static_cast<std::uint32_t>(known - table.fields.begin());
      if (known == table.fields.end()) {
        table.fields.push_back(from[c]);
        seen.push_back(part.fieldSeen[c]);
      } else if (part.fieldSeen[c]) {
        bool fieldSeen = seen[columns[c]];
        WidenFieldType(table.fields[columns[c]], fieldSeen, from[c].type, from[c].subtype);
        seen[columns[c]] = fieldSeen;
      }
    }
    if (table.crsCode.empty()) table.crsCode = part.table.crsCode;
    idShifts[p] = features;
    features += static_cast<std::int64_t>(part.features);
  }
  for (std::size_t column = 0; column < table.fields.size(); ++column) {
    if (!seen[column]) table.fields[column] = Field{table.fields[column].name};
  }
  const std::size_t threads = geometry::AvailableThreads();
  std::vector<ReadResult> pieces(parts.size());
  geometry::ForEachTask(parts.size(), threads, [&](std::size_t p) {
    GeoJsonPart& part = parts[p];
    const std::vector<std::uint32_t>& columns = columnsOf[p];
    std::vector<std::vector<FieldValue>>& rows = part.table.values;
    rows.resize(part.firstCell.size());
    for (std::size_t f = 0; f < part.firstCell.size(); ++f) {
      const std::size_t first = part.firstCell[f];
      const std::size_t end =
          f + 1 < part.firstCell.size() ? part.firstCell[f + 1] : part.cells.size();
      if (first == end) continue;
      std::uint32_t width = 0;
      for (std::size_t i = first; i < end; ++i) {
        width = std::max(width, columns[part.cells[i].first] + 1);
      }
      std::vector<FieldValue>& row = rows[f];
      row.resize(width);
      for (std::size_t i = first; i < end; ++i) {
        const std::uint32_t column = columns[part.cells[i].first];
        row[column] = std::move(part.cells[i].second);
        ToFieldType(row[column], table.fields[column].type);
      }
    }
    pieces[p].table = std::move(part.table);
    pieces[p].table.fields.clear();
    pieces[p].skipped = std::move(part.skipped);
    part = GeoJsonPart{};
  });
  pieces::AppendPieces(result, pieces, idShifts, threads);
  return result;
}

}  // namespace detail

ReadResult ReadGeoJsonSegments(std::string_view text, const std::string& name,
                               const ReadOptions& options) {
  ReadResult result;
  if (detail::ReadGeoJsonCollectionInPieces(text, options, 0, result)) return result;
  std::vector<detail::GeoJsonPart> parts(1);
  if (detail::ReadGeoJsonPart(text, options, parts.front())) {
    return detail::JoinGeoJsonParts(parts);
  }
  return detail::ReadGeoJsonReference(text, name, options);
}

}  // namespace io::geojson
