// What a writer writes: the joined polylines over the input's segment table,
// with their attributes and, where the caller holds them so, per-vertex Z and M;
// or polygons, whose rings are lines of the same layout, and beside them the
// lines left over.
//
// Items: a drawing is written item by item (a polygon or a line, each one
// feature), or collection by collection (one multi-part feature of
// consecutive items of one kind). Without polygons the items are the lines.
// With `polygonRings`, the first polygonRings.size() - 1 items are the
// polygons, polygon p the lines [polygonRings[p], polygonRings[p + 1]) (its
// shell, then its holes, each closed); the lines after polygonRings.back()
// are the items after them. attributes->rows has a row per item, and
// attributes->collections indexes items.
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
  // With polygons: where each polygon's rings start in `lines`, and their end
  // (see above); empty for a drawing of lines.
  std::span<const std::size_t> polygonRings = {};
};

// What every writer asks of a drawing.

// The decimal digits of `value`.
void AppendInteger(std::string& out, std::size_t value);

// The Z and M of output vertex v: the caller's per-vertex values where it
// gave them, else those of the input end that gave the point.
double ZOf(const Drawing& drawing, std::size_t v);
double MOf(const Drawing& drawing, std::size_t v);

// The items of a drawing (see above): how many, whether item i is a polygon,
// and the lines it is made of as [first, last) (a line item: itself alone).
bool HasPolygons(const Drawing& drawing);
std::size_t PolygonCount(const Drawing& drawing);
std::size_t ItemCount(const Drawing& drawing);
bool IsPolygon(const Drawing& drawing, std::size_t item);
std::pair<std::size_t, std::size_t> PartsOf(const Drawing& drawing, std::size_t item);

// The collections of a drawing: with --collect attributes->collections, else
// one item each; ItemsOf gives collection c's items as [first, last), all of
// one kind.
std::size_t CollectionCount(const Drawing& drawing);
std::pair<std::size_t, std::size_t> ItemsOf(const Drawing& drawing, std::size_t collection);
bool Collected(const Drawing& drawing);

// The weight before collection c, or line i (see WriteSplit): its vertices
// and one for each item.
std::uint64_t WeightBeforeCollection(const Drawing& drawing, std::size_t c);
// The weight before item i.
std::uint64_t WeightBeforeItem(const Drawing& drawing, std::size_t i);
std::uint64_t WeightBeforeLine(const geometry::JoinedLines& lines, std::size_t i);

}  // namespace io
