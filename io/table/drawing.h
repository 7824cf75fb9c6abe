// What a writer writes: the joined polylines over the input's segment table,
// with their attributes and, where the caller holds them so, per-vertex Z and M.
#pragma once

#include <cstddef>
#include <span>

#include "geometry/join_lines.h"
#include "io/table/attributes.h"
#include "io/table/segment_table.h"

namespace io {

struct Drawing {
  const SegmentTable& input;  // the segments (drawn in SVG) and their Z and M
  const geometry::JoinedLines& lines;
  bool provenance = false;  // GeoJSON then carries each polyline's segments
  // When given, GeoJSON carries each polyline's attributes in its properties.
  const LineAttributes* attributes = nullptr;
  // The number of the first polyline (CSV's and GeoJSON's index), for output
  // split over several files.
  std::size_t firstIndex = 0;
  // Z and M per output vertex, for callers that hold them so (the Python
  // module's polylines) rather than per input end: when given, they are the
  // vertices' values and `input` only says which dimensions there are.
  std::span<const double> vertexZ = {};
  std::span<const double> vertexM = {};
};

}  // namespace io
