// GeoJSON: a FeatureCollection, a Feature or a bare geometry, of LineString
// and MultiLineString geometries (inside GeometryCollections too). Features
// without a geometry are skipped.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/numbers.h"
#include "cli/readers.h"
#include "geometry/geometry.h"

namespace cli {
namespace {

using nlohmann::json;

// Depth counts from 0 at the outermost geometry, so 64 collections may sit inside one another
// (depths 0 to 63). A collection at depth 64 is an error, while a LineString there is still read.
constexpr int kMaxNesting = 64;

// Walks the parsed document down from readRoot and appends to the caller's vector. Each step hands
// on the path of the value it is at, so that a message can name a place such as
// $.features[2].geometry.coordinates[0][1]. The name and the vector are held by reference and must
// outlive the reader.
class GeoJsonReader {
 public:
  GeoJsonReader(const std::string& name, std::vector<geometry::LineSegment>& segments)
      : name_(name), segments_(segments) {}

  void readRoot(const json& root) {
    const std::string type = typeOf(root, "$");
    if (type == "FeatureCollection") {
      const json& features = member(root, "features", "$");
      if (!features.is_array()) fail("$.features", "expected an array of features");
      for (std::size_t i = 0; i < features.size(); ++i) {
        readFeature(features[i], "$.features[" + std::to_string(i) + "]");
      }
    } else if (type == "Feature") {
      readFeature(root, "$");
    } else {
      // Any other type string lands here too; readGeometry turns down the ones it does not know.
      readGeometry(root, "$");
    }
  }

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& message) const {
    throw InputError(name_ + ": " + path + ": " + message);
  }

  // The result refers into the document, so it is valid only while the root lives. find() is used
  // because operator[] on a const object has undefined behaviour when the key is missing.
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
    // Only an explicit null skips the feature; a feature with no "geometry" key has already failed
    // in member().
    if (geometry.is_null()) return;
    readGeometry(geometry, path + ".geometry");
  }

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
    const std::string coordinatesPath = path + ".coordinates";
    // Fetched before the type is judged, so a Point with coordinates gets the message about its
    // type, but an unknown type without them is reported as missing "coordinates".
    const json& coordinates = member(geometry, "coordinates", path);
    if (!coordinates.is_array()) fail(coordinatesPath, "expected an array");
    if (type == "LineString") {
      readLine(coordinates, coordinatesPath);
    } else if (type == "MultiLineString") {
      for (std::size_t i = 0; i < coordinates.size(); ++i) {
        const std::string linePath = coordinatesPath + "[" + std::to_string(i) + "]";
        // readLine indexes its argument unchecked, so both callers test for an array first.
        // Otherwise a number here would raise the library's own type_error, with no path in it.
        if (!coordinates[i].is_array()) fail(linePath, "expected an array of positions");
        readLine(coordinates[i], linePath);
      }
    } else {
      fail(path + ".type",
           "unsupported geometry type \"" + type + "\": only LineString and MultiLineString");
    }
  }

  // Joins each position to the one before: [0,0], [1,0], [1,1] give the segments (0,0)-(1,0) and
  // (1,0)-(1,1). An empty array or a single position gives no segment and no error.
  void readLine(const json& positions, const std::string& path) {
    geometry::Point3D previous{};
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const std::string positionPath = path + "[" + std::to_string(i) + "]";
      const json& position = positions[i];
      // Values after the second are ignored: [1, 2, 30] becomes the point (1, 2, 0).
      if (!position.is_array() || position.size() < 2) {
        fail(positionPath, "expected a position [x, y]");
      }
      const geometry::Point3D point =
          geometry::MakePoint(coordinate(position[0], positionPath + "[0]"),
                              coordinate(position[1], positionPath + "[1]"), 0.0f);
      if (i > 0) segments_.push_back(geometry::LineSegment{{previous, point}});
      previous = point;
    }
  }

  float coordinate(const json& value, const std::string& path) const {
    if (!value.is_number()) fail(path, "expected a number");
    const double result = value.get<double>();
    // Must come before the cast: converting a double beyond the float range, such as 1e39, is
    // undefined behaviour.
    if (!detail::IsFiniteCoordinate(result)) fail(path, "coordinate is not a finite 32-bit number");
    return static_cast<float>(result);
  }

  const std::string& name_;
  std::vector<geometry::LineSegment>& segments_;
};

// The line and column of a byte offset, for a message.
std::string lineAndColumn(std::string_view text, std::size_t offset) {
  // The offset counts from 0, the line and column from 1, and columns are bytes. In "{\n  x" the x
  // has offset 4 and gives 2:3. An offset past the end stops at the end of the text.
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

std::vector<geometry::LineSegment> ReadGeoJsonSegments(std::string_view text,
                                                       const std::string& name) {
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& error) {
    // The library's message starts with its own prefix; keep what it found.
    std::string what = error.what();
    const auto detail = what.find("parse error");
    if (detail != std::string::npos) what = what.substr(detail);
    // The library counts bytes from 1, while lineAndColumn takes an offset from 0. A byte of 0 is
    // kept as it is, since subtracting 1 would wrap the unsigned value around.
    throw InputError(name + ":" + lineAndColumn(text, error.byte == 0 ? 0 : error.byte - 1) +
                     ": invalid JSON: " + what);
  } catch (const json::exception& error) {
    // Such as a number too large for a double.
    throw InputError(name + ": invalid JSON: " + error.what());
  }
  std::vector<geometry::LineSegment> segments;
  GeoJsonReader(name, segments).readRoot(root);
  return segments;
}

}  // namespace cli
