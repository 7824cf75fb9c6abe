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

namespace cli {

// One attribute value; std::monostate is NULL.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct Field {
  std::string name;
  enum class Type { kInteger, kReal, kString } type = Type::kString;
};

struct SegmentTable {
  std::vector<geometry::Segment> segments;
  // Per end (2 * segment + 0 or 1) when the input had the dimension; NaN where
  // an end had none.
  bool hasZ = false;
  bool hasM = false;
  std::vector<double> z;
  std::vector<double> m;
  // Per segment: the position of its feature in `features`.
  std::vector<std::size_t> feature;
  // Per feature: its id in the input (FID, or its position) and its values,
  // one per field.
  std::vector<Field> fields;
  std::vector<std::int64_t> featureIds;
  std::vector<std::vector<FieldValue>> values;
  // The coordinate reference system as WKT, empty when the input had none.
  std::string crsWkt;
};

}  // namespace cli
