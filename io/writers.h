// Writers of joined polylines in the tool's output formats. Every number is
// the shortest text that reads back as the same double, so that the output
// holds the input's values unchanged. Each vertex takes the Z and M of the
// input end that gave its point; the output has the dimensions the input had.
#pragma once

#include <span>
#include <string>

#include "geometry/join_lines.h"
#include "io/attributes.h"
#include "io/formats.h"
#include "io/segment_table.h"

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

// Appends the drawing in `format` to `out`. GeoJSON names the input's CRS by
// its code (none for WGS 84); `index` and `closed` (and the provenance) take
// the names of attributes.names. A large drawing is formatted on several
// threads (POLYJOIN_THREADS caps them), with the same bytes as on one.
void WritePolylines(Format format, const Drawing& drawing, std::string& out);

// What of the input's CRS an output in `format` leaves out, as a warning;
// empty when nothing is.
std::string CrsNotWritten(Format format, const SegmentTable& input);

}  // namespace io
