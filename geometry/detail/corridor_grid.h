// A grid of points for queries along segments: which points may lie within a
// reach of a segment. Internal to the noding (its tolerance and its hot
// pixels).
//
// Contract: Visit(a, b, visit) calls `visit` once for every point of the grid
// that lies within `reach` of the segment from a to b in both coordinates (in
// the segment grown by the square of half-width `reach`), and maybe for some
// more; the caller decides exactly. It walks only the cells that the grown
// segment passes through, column by column along its longer axis (a digital
// line three or so cells wide), so a long diagonal segment among many points
// tests the points of O(its length / cell) cells, not those of its box.
// Cells are no smaller than the reach (the grown segment meets at most a
// few cells across), nor than the points' extent over the square root of
// their count (so that a segment across the data walks O(sqrt n) cells),
// nor than a few units in the last place of the largest coordinate (so that
// rounding in the walk moves it by less than a cell).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "geometry/records.h"

namespace geometry::detail {

struct CorridorWork {
  std::size_t cells = 0;       // cells walked
  std::size_t candidates = 0;  // points visited
};

class CorridorGrid {
 public:
  CorridorGrid(std::span<const Coord> points, double reach);

  void Visit(Coord a, Coord b, const std::function<void(std::uint32_t)>& visit,
             CorridorWork* work = nullptr) const;

 private:
  std::int64_t Cell(double v, int axis) const;
  void VisitCell(std::int64_t cx, std::int64_t cy, const std::function<void(std::uint32_t)>& visit,
                 CorridorWork* work) const;

  double reach_ = 0;
  double cell_ = 1;
  double low_[2] = {0, 0};
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> cells_;
};

}  // namespace geometry::detail
