// Snap rounding of the noding under decimals: hot pixels, the squares around
// grid points that segments are bent through. Internal to the noding.
//
// Contract: a hot pixel is the closed square of half-width h around a center
// (a pair of doubles). HotPixelHalfWidth gives h for a grid of `decimals`:
// the double 0.5 * 10^-decimals widened by half a unit in the last place of
// the largest coordinate of the centers, and a little more, so that the
// exact point that any center was rounded from lies in its square.
// SnapToHotPixels gives every (segment, center) where the center is not an
// end of the segment, the segment meets the center's square (exactly), and
// the center lies strictly between the segment's ends in the order along it
// (by its projection on the segment's direction, equal projections by x,
// then y); grouped by segment, in segment order and in that order along each
// segment from `from` to `to`. Bent through its centers in that order, no
// segment has a center on its interior: a center on the piece between two
// consecutive ones would lie between them along the segment, and the
// segment, which meets both their squares, meets the square of any point
// between their centers (the squares are equal and convex).
// Candidates come from a grid of the centers (corridor_grid.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geometry/detail/corridor_grid.h"
#include "geometry/detail/near_points.h"
#include "geometry/detail/node_predicates.h"
#include "geometry/records.h"

namespace geometry::detail {

// The tests snapping made, so that tests can bound its work without timing it.
struct SnapWork {
  CorridorWork grid;
  std::size_t pixelTests = 0;  // a segment tested against a square
};

// Snappings run in this process, so that a test that compares the noding with
// its model knows the snapping ran.
std::atomic<std::size_t>& ProcessSnapCount();

double HotPixelHalfWidth(std::span<const Coord> centers, int decimals);

// Whether the segment from a to b meets the closed square of half-width h
// around c, exactly.
bool MeetsPixel(Coord a, Coord b, Coord c, double h);

// Whether the crossing's exact point lies in the closed square of half-width
// h around c.
bool CrossingInPixel(const Crossing& crossing, Coord c, double h);

void SnapToHotPixels(std::span<const Coord> centers, std::span<const NearSegment> segments,
                     double h, std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits,
                     SnapWork* work = nullptr);

}  // namespace geometry::detail
