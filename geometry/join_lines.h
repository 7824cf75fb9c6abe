// Joining of 64-bit segments: the entry for the tool, the bindings and every
// other caller that has real data. Coordinates are doubles, nothing passes
// through a float, and every output vertex is an input end point unchanged
// (or, with `decimals`, that point rounded).
//
// JoinLines contract:
// - Matching. With neither `decimals` nor `tolerance`, end points match when
//   their x and y are equal (-0 equals 0). With `decimals` N (0 to 15), when x
//   and y rounded exactly to N decimals (ties to even, -0 as 0) are equal.
//   With `tolerance` D (finite, >= 0), end points closer than or at distance D
//   in (x, y) are one point, by single linkage: a chain of near points is one
//   cluster. The distance is compared exactly on the doubles' values for
//   every finite input (no square overflows or underflows), and the
//   clustering takes O(n log n) time for n ends however they crowd. With
//   `groups`, only end points of segments in the same group match; the group
//   is part of the key.
// - A matched point's vertex is its earliest end in input order (segment
//   order, pts[0] before pts[1]): that end's x and y (rounded with
//   `decimals`), and its index in `sources`, which gives the caller the end's
//   Z, M or attributes. With `valued`, the source is the earliest end of
//   the key that the caller marked as carrying values (a 3-D line's end where
//   a 2-D line meets it), or the earliest end when none of them is.
// - Chains, their order and direction are those of JoinSegments: each chain
//   starts at the earliest unused segment and takes next the earliest unused
//   segment touching an open end, at the head when it touches the head.
//   `directed`, `splitAtJunctions` and `provenance` are those of JoinOptions.
// - x and y must be finite (std::invalid_argument otherwise); at most 2^29 - 1
//   segments (std::overflow_error beyond).
// - Threads. Large inputs are keyed on several threads, and those of many
//   connected components (none holding half the segments) are walked a part
//   of the components per thread, their chains put back in the one-thread
//   order; one giant component (a road network) is walked on one. The
//   environment variable POLYJOIN_THREADS (a positive number) caps the
//   threads; the result is the same for any number of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/records.h"

namespace geometry {

struct LineJoinOptions {
  std::optional<int> decimals;      // 0 to 15; exclusive with tolerance
  std::optional<double> tolerance;  // finite, >= 0; exclusive with decimals
  bool directed = false;
  bool splitAtJunctions = false;
  bool provenance = false;
};

// Polylines as flat arrays, the layout of ragged geometry arrays: polyline i
// has the vertices [offsets[i], offsets[i + 1]) of `points` and `sources`, and
// with provenance the items [offsets[i] - i, offsets[i + 1] - i - 1) of
// `segments` and `reversed`, from head to tail.
struct JoinedLines {
  std::vector<Coord> points;
  std::vector<std::size_t> sources;    // per vertex: 2 * segment + end that gave its point
  std::vector<std::size_t> offsets;    // one more than there are polylines; starts at 0
  std::vector<std::uint8_t> closed;    // per polyline: its head and tail are one point
  std::vector<std::size_t> segments;   // with provenance: the input segment of each item
  std::vector<std::uint8_t> reversed;  // with provenance: whether it was turned round

  std::size_t size() const { return closed.size(); }
};

// Joins `segments` under `options` (see above). `groups` is empty or holds one
// group per segment; `valued` is empty or holds one flag per end.
JoinedLines JoinLines(std::span<const Segment> segments, const LineJoinOptions& options = {},
                      std::span<const std::uint32_t> groups = {},
                      std::span<const std::uint8_t> valued = {});

// Throws std::invalid_argument when `options` are not valid, naming the option.
void ValidateLineJoinOptions(const LineJoinOptions& options);

}  // namespace geometry
