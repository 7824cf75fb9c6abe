// What a reader gives the tool: the segments as 64-bit points, the Z and M of
// their ends where the input had them, and the input feature each came from
// with that feature's attributes, so that the output keeps everything the
// input had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "geometry/join_lines.h"

namespace io {

// One attribute value; std::monostate is NULL.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// A field's definition as the input had it, so that an output in a format
// with a schema gets the same one back: kInteger is 32-bit, kInteger64 64-bit;
// dates and times are held as ISO 8601 text ("2023-05-17T13:45:30.123+01:00"),
// binary as its bytes, lists as JSON arrays (kString of kJson) and other kinds
// as their text. Width and precision are 0 when the input did not say.
struct Field {
  enum class Type { kInteger, kInteger64, kReal, kString, kDate, kTime, kDateTime, kBinary };
  // kJson: text that is a JSON value (a list field, as a JSON array).
  enum class Subtype { kNone, kBoolean, kInt16, kFloat32, kJson };
  std::string name;
  Type type = Type::kString;
  Subtype subtype = Subtype::kNone;
  int width = 0;
  int precision = 0;
};

struct SegmentTable {
  std::vector<geometry::Segment> segments;
  // Per end (2 * segment + 0 or 1) when the input had the dimension; NaN where
  // an end had none.
  bool hasZ = false;
  bool hasM = false;
  std::vector<double> z;
  std::vector<double> m;
  // Per segment: the position of its feature in `featureIds` and `values`.
  std::vector<std::size_t> feature;
  // Per feature: its id in the input (FID, or its position) and its values,
  // one per field.
  std::vector<Field> fields;
  std::vector<std::int64_t> featureIds;
  std::vector<std::vector<FieldValue>> values;
  // The coordinate reference system as WKT, empty when the input had none,
  // and its authority's code ("EPSG:25832") where it has one.
  std::string crsWkt;
  std::string crsCode;
  // The name of the one GIS layer read, empty otherwise.
  std::string layer;
};

}  // namespace io
