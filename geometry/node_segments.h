// Noding of 64-bit segments: splitting every segment where another one's end
// (and, when asked, its interior) meets it, so that the result is a planar
// graph that polygon building and the join can use as it is.
//
// NodeSegments contract:
// - Vertices. Ends are matched as JoinLines matches them (EndKeys): equal
//   points exactly by default, on the `decimals` grid, or by single linkage
//   within `tolerance`; each matched point is one vertex, at its earliest
//   end's point (rounded under decimals), and a segment whose two ends are
//   one vertex is left out of the result, though its point still splits
//   others.
// - Ends on interiors. A segment is split at every vertex that lies on its
//   interior: exactly on it by an exact orientation test (no epsilon), on
//   the rounded segment under decimals, and under tolerance also within
//   `tolerance` of it (exact distance to its line, the vertex's projection
//   strictly inside it), where the segment is bent through the vertex. These
//   splits add no new coordinates.
// - Overlaps. Segments that overlap along a common stretch give that stretch
//   once: the first of them in input order is its origin (and gives its
//   direction); `sources` lists every input segment it came from, in input
//   order.
// - Crossings (`crossings`). Two segments whose interiors cross are split at
//   the crossing, and so is every other segment through it. A new point's
//   end source is kNewPoint, unless it is an input vertex's point.
// - Crossings under decimals: snap rounding, in one pass. Every crossing's
//   exact rational point is rounded to the decimals grid (to the grid point
//   whose cell holds it: nearest, ties up), and it and every vertex is a hot
//   pixel: the half-open cell [i - 1/2, i + 1/2) x [j - 1/2, j + 1/2) over
//   10^decimals around its grid point (i, j) / 10^decimals, exactly on the
//   decimal grid; its center is the grid point's nearest doubles. Every
//   segment is bent through the center of every hot pixel whose cell it
//   meets (and of every crossing on it), in order along it, so that a
//   segment that passes near a grid point goes through it. A bent segment
//   has no center on its interior, and bent segments do not cross, where
//   the centers are the grid points; they are the grid points' doubles, so
//   the result is swept once more and anything left is noded round after
//   round as below. Where the grid is coarser than the doubles (|x| and |y|
//   times 10^decimals below 2^51) that sweep finds nothing to node, however
//   fine the input's details beside the grid (1e-170 beside 0.005): one
//   pass. A grid about as fine as the doubles (15 decimals past 2.25) moves
//   centers by more than a cell, and the rounds take over.
// - Crossings without decimals: each is rounded once to the nearest double
//   (ties to even). Rounding bends the pieces by less than a unit in the
//   last place, which may make them meet again; the result is then noded
//   anew, round after round, until no rounded crossing bends a piece (one or
//   two rounds on real data), at most 8 rounds: an input whose rounded
//   crossings keep bending pieces would otherwise multiply them. One that
//   does not settle in 8 keeps what the eighth round made, where a new point
//   may lie on an interior or bent pieces cross. When the rounds settle, the
//   result is planar as below.
// - The result (settled, or snap rounded): no two output segments'
//   interiors overlap, and no output segment has an output vertex on its
//   interior (exactly, on the output doubles); with `crossings`, no two
//   interiors cross either. Without it, interiors may cross where they did
//   in the input, or where a tolerance bent a segment. Output segments are
//   in the order of their origins, and along each origin from its pts[0] to
//   its pts[1]; each keeps its origin's direction. Degenerate pieces (both
//   ends one point) are left out.
// - Work. A sweep: O((n + k) log n) per round for n segments and k points
//   where segments meet (crossings count whether or not they are split),
//   however the input crowds (many segments through one point, all in one
//   cell). Snap rounding and the tolerance add a walk along each segment of
//   a grid of the hot pixels or of the vertices (cells no smaller than half
//   a grid step or the tolerance, nor than the data's extent over the square
//   root of the count of points), testing the points of the cells its
//   corridor passes through, never those of its box: O(1) cells for a
//   segment a few cells long, O(sqrt n) for one across the data, so
//   O(n sqrt n) at most when every segment spans the data.
// - x and y must be finite, and the options and groups those of JoinLines
//   (std::invalid_argument otherwise, std::overflow_error past its count of
//   segments).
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
