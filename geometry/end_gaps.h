// Where joined lines stop short of each other: their dangling ends and the
// near-miss gaps between them, to help a user choose the matching.
//
// Contract:
// - A dangling end is the head or tail of an open line at a point (x and y,
//   -0 as 0) that no other vertex of any line of its group has: nothing it
//   could join touches it. A closed line has none; a line ending at a
//   junction or on another line's vertex has none there. Without
//   `lineGroups` (one group per line) all lines are of one group.
// - Each dangling end's nearest other dangling end of its group (by
//   Euclidean distance, the lower index among equally near ones), found with
//   a k-d tree in O(n log n) for n ends on any ordinary layout. The gaps are the distinct
//   pairs of an end and its nearest, each once (`from` < `to`), ordered by
//   distance, then by `from`.
// - ToleranceClosing(gaps, points, below) is the smallest tolerance that
//   matches the two ends of every gap no longer than `below`: the smallest
//   double the joining's exact comparison finds at or above the longest such
//   gap (so the value closes that gap, however its distance rounds). 0 when
//   there is no such gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/join_lines.h"

namespace geometry {

struct EndGap {
  std::size_t from;  // positions in DanglingEnds::points
  std::size_t to;
  double distance;
};

struct DanglingEnds {
  std::vector<Coord> points;
  std::vector<std::size_t> lines;  // the line of each end
  std::vector<std::uint8_t> tail;  // 0 at its head, 1 at its tail
  std::vector<EndGap> gaps;
};

DanglingEnds FindEndGaps(const JoinedLines& lines, std::span<const std::uint32_t> lineGroups = {});

double ToleranceClosing(std::span<const EndGap> gaps, std::span<const Coord> points, double below);

}  // namespace geometry
