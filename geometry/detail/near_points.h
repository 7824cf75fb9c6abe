// The tolerance's splits: which vertices lie within a distance of a
// segment's interior. Internal to the noding.
//
// Contract: NearPoints gives every (segment, vertex) where the vertex is not
// an end of the segment, its projection falls strictly inside the segment and
// its distance to the segment's line is at most d, exactly on the doubles'
// values. Splits are grouped by segment, in segment order, and along each
// segment from `from` to `to` (by projection; equal projections by x, then
// y). Candidates come from a grid of the vertices (corridor_grid.h): each
// segment tests the vertices of the cells its corridor of half-width d walks
// through, O(sqrt n) cells for a segment across the data whatever its
// direction, never the whole of its box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geometry/records.h"

namespace geometry::detail {

struct NearSegment {
  std::uint32_t from;
  std::uint32_t to;
};

// Whether p is within d of the interior of the segment from a to b (see above).
bool NearInterior(Coord a, Coord b, Coord p, double d);

void NearPoints(std::span<const Coord> points, std::span<const NearSegment> segments, double d,
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits,
                std::size_t* pointTests = nullptr);

}  // namespace geometry::detail
