// Polygon building: the faces of the planar graph of noded segments.
//
// Polygonize contract:
// - Input: segments that meet only at their ends (NodeSegments' output, or
//   data noded already). Ends match as for the join: exactly by default, on
//   the decimals grid or within the tolerance (single linkage); a matched
//   point's vertex is its earliest end, as in JoinLines. Segments whose two
//   ends are one point are left out; repeated segments (same two points) are
//   one edge, the first in input order. Neither is a dangle or a cut edge.
// - Faces. Every bounded face of the graph is a polygon: its shell is the
//   face's outer boundary, its holes are the shells' boundaries of the
//   components that lie inside it, each hole assigned to the smallest shell
//   that contains it. All tests are exact (orientation and point in ring on
//   the doubles' values). Shells are written counter-clockwise, holes
//   clockwise, each ring closed (its first vertex repeated at its end) and
//   starting at its vertex of the earliest input end.
// - Rings are simple: a boundary that passes a vertex twice (a hole that
//   touches its shell, holes or shells that touch at a point) is cut there
//   into one ring per loop. On input that is not noded a loop can enclose no
//   area; it is left out.
// - Edges that bound no face: dangles (an end of degree one, or leading to
//   one) and cut edges (a bridge between two faces' rings, with the same face
//   on both sides) are counted and listed, in input order.
// - Order: polygons by the earliest input segment of their shell (of two
//   shells on one segment, first the one that runs along it from pts[0] to
//   pts[1]); a polygon's holes in the same order. With groups, each group is
//   polygonized on its own (no hole of one group lies in another's shell)
//   and its polygons come in the order of the group's first segment.
// - Work: O(n log n) for n segments: the ends keyed as the join keys them,
//   each vertex's edges sorted by angle, then linear face tracing. A
//   component's outline is located by one point-in-ring test per shell whose
//   box holds it (a tree of the boxes when there are many outlines).
// - Input that is not noded gives a result that is the same on every run but
//   need not be the faces of anything.
// - x and y must be finite (std::invalid_argument otherwise); the bad options
//   and groups of the wrong size are the join's errors (std::invalid_argument
//   naming the option), and so is the segment limit (std::overflow_error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/records.h"

namespace geometry {

struct PolygonizeOptions {
  std::optional<int> decimals;      // 0 to 15; exclusive with tolerance
  std::optional<double> tolerance;  // finite, >= 0; exclusive with decimals
};

// Polygons as flat arrays: polygon p has the rings
// [polygonOffsets[p], polygonOffsets[p + 1]), its shell first, then its
// holes; ring r has the vertices [ringOffsets[r], ringOffsets[r + 1]) of
// `points` and `sources`.
struct Polygons {
  std::vector<Coord> points;
  std::vector<std::size_t> sources;         // per vertex: 2 * segment + end that gave its point
  std::vector<std::size_t> ringOffsets;     // one more than there are rings; starts at 0
  std::vector<std::size_t> polygonOffsets;  // one more than there are polygons; starts at 0
  std::vector<std::uint32_t> groups;        // per polygon, with groups: its group
  std::vector<std::size_t> dangles;         // input segments that are dangles
  std::vector<std::size_t> cutEdges;        // input segments that are cut edges

  std::size_t size() const { return polygonOffsets.empty() ? 0 : polygonOffsets.size() - 1; }
};

// Builds the polygons of `segments` (see above). `groups` is empty or holds
// one group per segment.
Polygons Polygonize(std::span<const Segment> segments, const PolygonizeOptions& options = {},
                    std::span<const std::uint32_t> groups = {});

}  // namespace geometry
