// What a writer writes: the joined polylines over the input's segment table,
// with their attributes and, where the caller holds them so, per-vertex Z and M.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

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

// What every writer asks of a drawing.

// The decimal digits of `value`.
void AppendInteger(std::string& out, std::size_t value);

// The Z and M of output vertex v: the caller's per-vertex values where it
// gave them, else those of the input end that gave the point.
double ZOf(const Drawing& drawing, std::size_t v);
double MOf(const Drawing& drawing, std::size_t v);

// The collections of a drawing: with --collect attributes->collections, else
// one line each; LinesOf gives collection c's lines as [first, last).
std::size_t CollectionCount(const Drawing& drawing);
std::pair<std::size_t, std::size_t> LinesOf(const Drawing& drawing, std::size_t collection);
bool Collected(const Drawing& drawing);

// The weight before collection c, or line i (see WriteSplit): its vertices
// and one for each item.
std::uint64_t WeightBeforeCollection(const Drawing& drawing, std::size_t c);
std::uint64_t WeightBeforeLine(const geometry::JoinedLines& lines, std::size_t i);

}  // namespace io
