// Noding of 64-bit segments: splitting every segment where another one's end
// (and, when asked, its interior) meets it, so that the result is a planar
// graph that polygon building and the join can use as it is.
//
// NodeSegments contract:
// - Ends on interiors. A segment is split at every end point of another
//   segment that lies on its interior: exactly on it by an exact orientation
//   test (no epsilon) by default; within `tolerance` of it under tolerance;
//   on it after both are rounded to the `decimals` grid under decimals. These
//   splits add no new coordinates: every vertex of the result is an input end
//   point (rounded under decimals, as the join outputs it).
// - Overlaps. Segments that overlap along a common stretch give that stretch
//   once: the first of them in input order is its origin; `sources` lists
//   every input segment it came from, in input order.
// - Crossings (`crossings`). Two segments whose interiors cross are split at
//   the crossing. Its point is the one output vertex that is not an input
//   end: computed once per crossing, deterministically (the same for any
//   order of threads), as the double nearest the exact crossing, or under
//   decimals snapped to the grid (snap rounding: every segment passing
//   through a grid cell that holds a vertex is bent through that vertex, so
//   that no crossings are left after rounding).
// - The result: after noding, no two output segments' interiors cross or
//   overlap (exactly, on the output doubles), and no output segment has an
//   output vertex on its interior. Output segments are in the order of their
//   origins, and along each origin from its pts[0] to its pts[1]; each keeps
//   its origin's direction. Degenerate segments (both ends one point) are
//   left out.
// - Work. O(n log n + k) for n segments and k splits, however the input
//   crowds (many segments through one point, all in one cell).
// - x and y must be finite (std::invalid_argument otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/records.h"

namespace geometry {

struct NodeOptions {
  std::optional<int> decimals;      // 0 to 15; exclusive with tolerance
  std::optional<double> tolerance;  // finite, >= 0; exclusive with decimals
  bool crossings = false;           // also split where interiors cross
};

struct NodedSegments {
  std::vector<Segment> segments;
  // Per output segment: the input segment it is a piece of (the first in
  // input order where several overlap).
  std::vector<std::size_t> origins;
  // Per output end (2 * segment + end): the input end (2 * segment + end)
  // whose point it is, or kNewPoint for a crossing's point.
  std::vector<std::size_t> endSources;
  // Output segment i came from the input segments
  // sources[sourceOffsets[i], sourceOffsets[i + 1]), in input order.
  std::vector<std::size_t> sourceOffsets;
  std::vector<std::size_t> sources;

  static constexpr std::size_t kNewPoint = static_cast<std::size_t>(-1);
  std::size_t size() const { return segments.size(); }
};

// Nodes `segments` (see above). `groups` is empty or holds one group per
// segment: segments of different groups are noded apart, as if in separate
// calls.
NodedSegments NodeSegments(std::span<const Segment> segments, const NodeOptions& options = {},
                           std::span<const std::uint32_t> groups = {});

}  // namespace geometry
