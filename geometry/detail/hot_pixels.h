// Snap rounding of the noding under decimals: hot pixels, the cells of the
// decimals grid that segments are bent through. Internal to the noding.
//
// Contract: the pixel of grid point (i, j) / 10^decimals is the half-open
// cell [i - 1/2, i + 1/2) x [j - 1/2, j + 1/2), over 10^decimals, exactly on
// the decimal grid (the cells tile the plane: every point lies in one). A
// hot pixel's center is a pair of doubles, the nearest to its grid point,
// and its cell is that of the grid point the center's doubles round to.
// SnapToHotPixels gives every (segment, center) where the center is not an
// end of the segment, lies strictly between the segment's ends in the order
// along it (by its projection on the segment's direction; equal projections
// by x, then y), and either the segment meets its cell (exactly) or the pair
// is among `forced` (a crossing on the segment, whose point rounds to that
// center); grouped by segment, in segment order and in that order along
// each segment from `from` to `to`. Along a segment, the cells it passes
// through come in the order of their centers' projections, so that bent
// through its centers in that order, no segment has a center on its
// interior and no two bent segments cross. Candidates come from a grid of
// the centers (corridor_grid.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geometry/detail/corridor_grid.h"
#include "geometry/detail/near_points.h"
#include "geometry/records.h"

namespace geometry::detail {

// The tests snapping made, so that tests can bound its work without timing it.
struct SnapWork {
  CorridorWork grid;
  std::size_t pixelTests = 0;  // a segment tested against a cell
};

// Snappings run in this process, so that a test that compares the noding with
// its model knows the snapping ran.
std::atomic<std::size_t>& ProcessSnapCount();
// Snappings whose result the check after them had to node again, so that
// tests and the fuzzer can tell that one pass sufficed.
std::atomic<std::size_t>& ProcessSnapLeftovers();

// Whether the segment from a to b meets the cell of center c, exactly.
bool MeetsHotPixel(Coord a, Coord b, Coord c, int decimals);

// `forced` holds (segment, center) pairs, in any order.
void SnapToHotPixels(std::span<const Coord> centers, std::span<const NearSegment> segments,
                     int decimals, std::vector<std::pair<std::uint32_t, std::uint32_t>> forced,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits,
                     SnapWork* work = nullptr);

}  // namespace geometry::detail
