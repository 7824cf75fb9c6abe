// The point of every segment end as JoinLines matches them, without the walk:
// for callers that need to know which ends meet (a partition's local stage,
// each vertex's values) but not the polylines.
//
// EndKeys contract:
// - Matching is JoinLines' under `options` (exact, `decimals` or
//   `tolerance`) and `groups`; the walk's options (directed, junctions,
//   provenance) change nothing. Two ends have the same key exactly when
//   JoinLines gives them one vertex.
// - key[2 * segment + end] is the end's key. Keys are numbered 0, 1, 2... in
//   the order of their earliest end (segment order, pts[0] before pts[1]).
// - points[k] is key k's vertex as JoinLines writes it: its earliest end's x
//   and y (rounded with `decimals`); sources[k] is that earliest end.
// - The errors of JoinLines for bad options, groups of the wrong size,
//   coordinates that are not finite and too many segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/join_lines.h"
#include "geometry/records.h"

namespace geometry {

struct KeyedEnds {
  std::vector<std::uint32_t> key;    // per end: its key
  std::vector<Coord> points;         // per key: its vertex
  std::vector<std::size_t> sources;  // per key: its earliest end

  std::size_t size() const { return points.size(); }
};

KeyedEnds EndKeys(std::span<const Segment> segments, const LineJoinOptions& options = {},
                  std::span<const std::uint32_t> groups = {});

}  // namespace geometry
