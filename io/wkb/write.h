// Writing WKB: polylines as LineStrings or one MultiLineString, for the
// front ends that hand lines to a library that reads WKB (GEOS, QGIS).
//
// Contract:
// - Vertices come as rows of 2 + Z + M doubles (x, y, then z and m as the
//   layout has them); the output is little-endian, each polyline a
//   LineString of its vertices, Z and M in its type: in the ISO flavour by
//   the thousands (1002, 2002, 3002), in the extended (EWKB) one by its flags,
//   for readers that know no other.
// - Nothing is checked here: the caller gives vertex ranges within its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace io::wkb {

enum class Flavour { kIso, kExtended };

struct Layout {
  bool hasZ = false;
  bool hasM = false;
  Flavour flavour = Flavour::kIso;

  std::size_t width() const { return 2 + (hasZ ? 1 : 0) + (hasM ? 1 : 0); }
};

// Appends a LineString of `count` vertices, the rows from `rows` on.
void AppendLineString(std::string& out, const double* rows, std::size_t count, Layout layout);

// Appends one MultiLineString whose part p has the vertices
// [offsets[p], offsets[p + 1]) of `rows`.
void AppendMultiLineString(std::string& out, const double* rows,
                           std::span<const std::int64_t> offsets, Layout layout);

}  // namespace io::wkb
