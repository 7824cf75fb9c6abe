// GeoJSON: a FeatureCollection, a Feature or a bare geometry, of LineString
// and MultiLineString geometries (inside GeometryCollections too), with the
// third element of a position as Z. Features without a geometry are skipped,
// and so are points and polygons (or refused with --strict). Each Feature is
// one feature of the table, its "properties" the feature's fields: a field's
// type is integer while every value is (64-bit once one needs it), real when a
// number is not, else text; booleans are integers 0 and 1, and objects and
// arrays their JSON text.
#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/number_text.h"
#include "io/geojson/detail/readers.h"
#include "io/scan/places.h"
#include "io/table/read_result.h"
#include "io/table/table_builder.h"

namespace io::geojson::detail {
namespace {

// Ordered, so that the fields come in the order the properties are written.
using json = nlohmann::ordered_json;

constexpr int kMaxNesting = 64;
// Arrays and objects inside one another in the whole document: enough for
// every geometry collection the reader takes (two levels each) and for any
// property value real data has, and few enough that no copy or dump of the
// document, each recursive, runs off the stack of any thread.
constexpr std::size_t kMaxDepth = 256;

// The offset of the bracket that opens the array or object at `depth` (the
// outermost at 1), found only when there is one to report: the parser does
// not say where it is.
std::size_t offsetOfDepth(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++level == depth) return at;
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return text.size();
}

// The keys that decide what a document's geometry is: a duplicate of one of
// them would be settled silently by whichever the parser keeps.
bool decidesTheGeometry(std::string_view key) {
  return key == "type" || key == "coordinates" || key == "features" || key == "geometry" ||
         key == "geometries";
}

// Builds the document as nlohmann's own DOM parser does, while keeping the
// JSON path of where it is, so that a duplicate key that decides the geometry
// is an error with its path, and a parse error keeps its place in the text.
class CheckingSax {
 public:
  CheckingSax(json& root, const std::string& name, std::string_view text)
      : dom_(root, true), name_(name), text_(text) {}

  bool null() { return value(dom_.null()); }
  bool boolean(bool v) { return value(dom_.boolean(v)); }
  bool number_integer(json::number_integer_t v) { return value(dom_.number_integer(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return value(dom_.number_unsigned(v)); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return value(dom_.number_float(v, s));
  }
  bool string(json::string_t& v) { return value(dom_.string(v)); }
  bool binary(json::binary_t& v) { return value(dom_.binary(v)); }

  bool start_object(std::size_t size) {
    enter();
    frames_.push_back(Frame{false, 0, {}, {}});
    return dom_.start_object(size);
  }
  bool key(json::string_t& key) {
    Frame& frame = frames_.back();
    if (decidesTheGeometry(key)) {
      for (const std::string& seen : frame.decisiveKeys) {
        if (seen == key) {
          throw InputError(name_ + ": " + path() + ": duplicate key \"" + key + "\"");
        }
      }
      frame.decisiveKeys.push_back(key);
    }
    frame.key = key;
    return dom_.key(key);
  }
  bool end_object() {
    frames_.pop_back();
    return value(dom_.end_object());
  }
  bool start_array(std::size_t size) {
    enter();
    frames_.push_back(Frame{true, 0, {}, {}});
    return dom_.start_array(size);
  }
  bool end_array() {
    frames_.pop_back();
    return value(dom_.end_array());
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& lastToken, const Exception& error) {
    const std::size_t end = position == 0 ? 0 : position - 1;
    if (error.id == 406) {
      // A number too large for a double, which JSON itself allows.
      const std::size_t start = end + 1 >= lastToken.size() ? end + 1 - lastToken.size() : 0;
      scan::FailAt(name_, text_, start,
                   std::string(insideCoordinates() ? "coordinate " : "number ") +
                       scan::Printable(lastToken) + " is not a finite number");
    }
    // The library's message starts with its own prefix; keep what it found,
    // with the token it last read cut short like any other.
    std::string what = error.what();
    const auto found = what.find("parse error");
    if (found != std::string::npos) what = what.substr(found);
    const std::string lastRead = "; last read: '";
    const auto tokenStart = what.find(lastRead);
    if (tokenStart != std::string::npos) {
      const auto expected = what.rfind("'; expected");
      const auto tokenEnd =
          expected != std::string::npos && expected >= tokenStart + lastRead.size()
              ? expected
              : what.size() - 1;
      what = what.substr(0, tokenStart) + "; last read: " + scan::Quoted(lastToken) +
             what.substr(std::min(tokenEnd + 1, what.size()));
    }
    scan::FailAt(name_, text_, end, "invalid JSON: " + what);
  }

 private:
  struct Frame {
    bool isArray;
    std::size_t index;
    std::string key;
    std::vector<std::string> decisiveKeys;
  };

  // Before an array or object is opened: the document is built and copied
  // recursively, so its depth is what bounds the stack.
  void enter() const {
    if (frames_.size() < kMaxDepth) return;
    scan::FailAt(
        name_, text_, offsetOfDepth(text_, kMaxDepth + 1),
        "arrays and objects nested too deeply (more than " + std::to_string(kMaxDepth) + ")");
  }

  // After a whole value: the next one of an array has the next index.
  bool value(bool keepGoing) {
    if (!frames_.empty() && frames_.back().isArray) ++frames_.back().index;
    return keepGoing;
  }

  // The path of the innermost object; past a depth no real document has, only
  // its start and end, so that the message stays short.
  std::string path() const {
    std::string text = "$";
    const std::size_t depth = frames_.size() - 1;
    for (std::size_t i = 0; i < depth; ++i) {
      if (depth > 16 && i == 8) {
        text += "...";
        i = depth - 8;
      }
      const Frame& frame = frames_[i];
      text += frame.isArray ? "[" + std::to_string(frame.index) + "]" : "." + frame.key;
    }
    return text;
  }

  bool insideCoordinates() const {
    for (const Frame& frame : frames_) {
      if (!frame.isArray && frame.key == "coordinates") return true;
    }
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  const std::string& name_;
  std::string_view text_;
  std::vector<Frame> frames_;
};

class GeoJsonReader {
 public:
  GeoJsonReader(const std::string& name, const ReadOptions& options, ReadResult& result)
      : name_(name), options_(options), result_(result), build_(result.table) {}

  void readRoot(const json& root) {
    const std::string type = typeOf(root, "$");
    takeCrs(root);
    if (type == "FeatureCollection") {
      const json& features = member(root, "features", "$");
      if (!features.is_array()) fail("$.features", "expected an array of features");
      for (std::size_t i = 0; i < features.size(); ++i) {
        build_.startFeature(static_cast<std::int64_t>(i));
        readFeature(features[i], "$.features[" + std::to_string(i) + "]");
      }
    } else if (type == "Feature") {
      build_.startFeature(0);
      readFeature(root, "$");
    } else {
      build_.startFeature(0);
      readGeometry(root, "$");
    }
  }

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& message) const {
    throw InputError(name_ + ": " + path + ": " + message);
  }

  // The named CRS of the older GeoJSON ("crs": {"type": "name", "properties":
  // {"name": "urn:ogc:def:crs:EPSG::25832"}}, as GIS tools still write it for
  // projected data), kept as its code so that the output names it again. A
  // document without one is WGS 84, which needs no code.
  void takeCrs(const json& root) {
    const auto crs = root.find("crs");
    if (crs == root.end() || !crs->is_object()) return;
    const auto properties = crs->find("properties");
    if (crs->value("type", json()) != "name" || properties == crs->end() ||
        !properties->is_object()) {
      return;
    }
    const auto named = properties->find("name");
    if (named == properties->end() || !named->is_string()) return;
    const std::string_view text = named->get_ref<const std::string&>();
    result_.table.crsCode = CrsCodeOfName(text);
  }

  const json& member(const json& object, const char* key, const std::string& path) const {
    const auto found = object.find(key);
    if (found == object.end()) fail(path, std::string("missing \"") + key + "\"");
    return *found;
  }

  std::string typeOf(const json& object, const std::string& path) const {
    if (!object.is_object()) fail(path, "expected an object");
    const json& type = member(object, "type", path);
    if (!type.is_string()) fail(path + ".type", "expected a string");
    return type.get<std::string>();
  }

  void readFeature(const json& feature, const std::string& path) {
    if (typeOf(feature, path) != "Feature") fail(path + ".type", "expected \"Feature\"");
    const json& geometry = member(feature, "geometry", path);
    if (geometry.is_null()) return;
    const std::size_t featuresBefore = result_.table.featureIds.size();
    readGeometry(geometry, path + ".geometry");
    if (result_.table.featureIds.size() == featuresBefore) return;  // no lines, no feature
    const auto properties = feature.find("properties");
    if (properties != feature.end() && properties->is_object()) takeProperties(*properties);
  }

  void takeProperties(const json& properties) {
    SegmentTable& table = result_.table;
    auto& row = table.values.back();
    for (const auto& item : properties.items()) {
      const std::string& key = item.key();
      const json& value = item.value();
      const auto known = std::find_if(table.fields.begin(), table.fields.end(),
                                      [&](const Field& f) { return f.name == key; });
      const std::size_t column = static_cast<std::size_t>(known - table.fields.begin());
      if (known == table.fields.end()) {
        table.fields.push_back(Field{key, Field::Type::kInteger, Field::Subtype::kBoolean});
        fieldSeen_.push_back(false);
      }
      if (row.size() <= column) row.resize(column + 1);
      Field& field = table.fields[column];
      if (value.is_null()) continue;
      // The type that holds this value and every earlier one of the field.
      Field::Type type = Field::Type::kString;
      Field::Subtype subtype = Field::Subtype::kNone;
      if (value.is_boolean()) {
        row[column] = std::int64_t{value.get<bool>() ? 1 : 0};
        type = Field::Type::kInteger;
        subtype = Field::Subtype::kBoolean;
      } else if (value.is_number_integer()) {
        const bool small =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                      value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
          row[column] = value.get<double>();
          type = Field::Type::kReal;
        } else {
          row[column] = value.get<std::int64_t>();
          type = small ? Field::Type::kInteger : Field::Type::kInteger64;
        }
      } else if (value.is_number()) {
        row[column] = value.get<double>();
        type = Field::Type::kReal;
      } else if (value.is_string()) {
        row[column] = value.get<std::string>();
      } else {
        row[column] = value.dump();
      }
      bool seen = fieldSeen_[column];
      WidenFieldType(field, seen, type, subtype);
      fieldSeen_[column] = seen;
    }
  }

 public:
  // Gives every value its field's final type: integers of a real field as
  // doubles, numbers of a text field as their text.
  void settleFieldTypes() {
    SegmentTable& table = result_.table;
    for (std::size_t column = 0; column < table.fields.size(); ++column) {
      if (!fieldSeen_[column]) table.fields[column] = Field{table.fields[column].name};
      const Field::Type type = table.fields[column].type;
      for (auto& row : table.values) {
        if (column >= row.size()) continue;
        ToFieldType(row[column], type);
      }
    }
  }

 private:
  void readGeometry(const json& geometry, const std::string& path, int depth = 0) {
    const std::string type = typeOf(geometry, path);
    if (type == "GeometryCollection") {
      // Real data nests a level or two; a limit keeps hostile input off the stack.
      if (depth == kMaxNesting) fail(path, "geometry collections nested too deeply");
      const json& parts = member(geometry, "geometries", path);
      if (!parts.is_array()) fail(path + ".geometries", "expected an array");
      for (std::size_t i = 0; i < parts.size(); ++i) {
        readGeometry(parts[i], path + ".geometries[" + std::to_string(i) + "]", depth + 1);
      }
      return;
    }
    if (type == "Point" || type == "MultiPoint" || type == "Polygon" || type == "MultiPolygon") {
      if (options_.strict)
        fail(path + ".type", type + " is not a line (--strict takes lines only)");
      result_.skipped.add(type);
      return;
    }
    const std::string coordinatesPath = path + ".coordinates";
    if (type == "LineString") {
      const json& coordinates = member(geometry, "coordinates", path);
      if (!coordinates.is_array()) fail(coordinatesPath, "expected an array");
      readLine(coordinates, coordinatesPath);
    } else if (type == "MultiLineString") {
      const json& coordinates = member(geometry, "coordinates", path);
      if (!coordinates.is_array()) fail(coordinatesPath, "expected an array");
      for (std::size_t i = 0; i < coordinates.size(); ++i) {
        const std::string linePath = coordinatesPath + "[" + std::to_string(i) + "]";
        if (!coordinates[i].is_array()) fail(linePath, "expected an array of positions");
        readLine(coordinates[i], linePath);
      }
    } else {
      fail(path + ".type", "unsupported geometry type " + scan::Quoted(type) +
                               ": only LineString, MultiLineString and GeometryCollection");
    }
  }

  void readLine(const json& positions, const std::string& path) {
    build_.startPath();
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const json& position = positions[i];
      if (!position.is_array() || position.size() < 2) {
        fail(path + "[" + std::to_string(i) + "]", "expected a position [x, y] or [x, y, z]");
      }
      const auto at = [&](std::size_t k) {
        const json& value = position[k];
        if (!value.is_number()) {
          fail(path + "[" + std::to_string(i) + "][" + std::to_string(k) + "]",
               "expected a number");
        }
        return value.get<double>();
      };
      // Elements after z have no agreed meaning; they must still be numbers.
      for (std::size_t k = 3; k < position.size(); ++k) at(k);
      if (position.size() >= 3) {
        build_.useZ();
        build_.vertex(at(0), at(1), at(2));
      } else {
        build_.vertex(at(0), at(1));
      }
    }
  }

  const std::string& name_;
  const ReadOptions& options_;
  ReadResult& result_;
  TableBuilder build_;
  std::vector<bool> fieldSeen_;  // per field: whether a value other than null was met
};

}  // namespace

ReadResult ReadGeoJsonReference(std::string_view text, const std::string& name,
                                const ReadOptions& options) {
  text = scan::WithoutByteOrderMark(text);
  // The parser takes a NUL byte for the end of the input and would ignore
  // what follows; no JSON text holds one.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    scan::FailAt(name, text, nul, "a NUL byte, which JSON text never holds");
  }
  json root;
  CheckingSax sax(root, name, text);
  json::sax_parse(text.begin(), text.end(), &sax);
  ReadResult result;
  GeoJsonReader reader(name, options, result);
  reader.readRoot(root);
  reader.settleFieldTypes();
  return result;
}

std::string CrsCodeOfName(std::string_view text) {
  constexpr std::string_view kUrn = "urn:ogc:def:crs:";
  std::string code;
  if (text.substr(0, kUrn.size()) == kUrn) {
    text.remove_prefix(kUrn.size());
    const auto authorityEnd = text.find(':');
    const auto codeStart = text.rfind(':');
    if (authorityEnd == std::string_view::npos) return {};
    code =
        std::string(text.substr(0, authorityEnd)) + ":" + std::string(text.substr(codeStart + 1));
  } else if (text.find(':') != std::string_view::npos) {
    code = std::string(text);
  }
  const auto colon = code.find(':');
  const auto plain = [](std::string_view part, bool digitsToo) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [&](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) ||
             (digitsToo && (std::isdigit(static_cast<unsigned char>(c)) || c == '.'));
    });
  };
  if (colon == std::string::npos || !plain(std::string_view(code).substr(0, colon), false) ||
      !plain(std::string_view(code).substr(colon + 1), true)) {
    return {};
  }
  return code;
}

namespace {

int Rank(Field::Type type) {
  return type == Field::Type::kInteger     ? 0
         : type == Field::Type::kInteger64 ? 1
         : type == Field::Type::kReal      ? 2
                                           : 3;
}

}  // namespace

void WidenFieldType(Field& field, bool& seen, Field::Type type, Field::Subtype subtype) {
  if (!seen) {
    field.type = type;
    field.subtype = subtype;
    seen = true;
  } else if (field.type != type || field.subtype != subtype) {
    field.subtype = Field::Subtype::kNone;
    field.type = Rank(type) > Rank(field.type) ? type : field.type;
  }
}

void ToFieldType(FieldValue& value, Field::Type type) {
  if (type != Field::Type::kReal && type != Field::Type::kString) return;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (type == Field::Type::kReal) value = static_cast<double>(*integer);
    if (type == Field::Type::kString) value = geometry::NumberText(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    if (type == Field::Type::kString) value = geometry::NumberText(*real);
  }
}

}  // namespace io::geojson::detail
