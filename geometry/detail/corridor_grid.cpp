#include "geometry/detail/corridor_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace geometry::detail {

namespace {

constexpr std::int64_t kMaxCell = std::int64_t{1} << 30;

double Axis(Coord p, int axis) {
  return axis == 0 ? p.x : p.y;
}

std::int64_t KeyOf(std::int64_t cx, std::int64_t cy) {
  return (cx + 1) * (std::int64_t{1} << 31) + cy + 1;
}

}  // namespace

CorridorGrid::CorridorGrid(std::span<const Coord> points, double reach) : reach_(reach) {
  if (points.empty()) return;
  double high[2] = {points[0].x, points[0].y};
  low_[0] = high[0];
  low_[1] = high[1];
  double largest = 0;
  for (const Coord& p : points) {
    for (int axis = 0; axis < 2; ++axis) {
      low_[axis] = std::min(low_[axis], Axis(p, axis));
      high[axis] = std::max(high[axis], Axis(p, axis));
      largest = std::max(largest, std::abs(Axis(p, axis)));
    }
  }
  double extent = std::max(high[0] - low_[0], high[1] - low_[1]);
  if (!std::isfinite(extent)) extent = std::numeric_limits<double>::max();
  const double ulp = std::nextafter(largest, std::numeric_limits<double>::infinity()) - largest;
  cell_ = std::max({reach, extent / std::sqrt(static_cast<double>(points.size())),
                    std::isfinite(ulp) ? 64 * ulp : std::numeric_limits<double>::max()});
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    cells_[KeyOf(Cell(points[i].x, 0), Cell(points[i].y, 1))].push_back(i);
  }
}

// Cells by a monotone map of each coordinate, clamped, so that a range of
// values covers the cells of every point inside it.
std::int64_t CorridorGrid::Cell(double v, int axis) const {
  // Each quotient clamped first: a tiny cell makes them overflow.
  constexpr double kLimit = 0x1p62;
  const double c = std::floor(std::clamp(v / cell_, -kLimit, kLimit) -
                              std::clamp(low_[axis] / cell_, -kLimit, kLimit));
  return static_cast<std::int64_t>(std::clamp(c, -1.0, static_cast<double>(kMaxCell)));
}

void CorridorGrid::VisitCell(std::int64_t cx, std::int64_t cy,
                             const std::function<void(std::uint32_t)>& visit,
                             CorridorWork* work) const {
  if (work != nullptr) ++work->cells;
  const auto it = cells_.find(KeyOf(cx, cy));
  if (it == cells_.end()) return;
  if (work != nullptr) work->candidates += it->second.size();
  for (const std::uint32_t v : it->second) visit(v);
}

void CorridorGrid::Visit(Coord a, Coord b, const std::function<void(std::uint32_t)>& visit,
                         CorridorWork* work) const {
  if (cells_.empty()) return;
  // Halves keep the differences of huge coordinates finite; below that the
  // plain values keep every bit of tiny ones.
  const double largest = std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y)});
  const double scale = largest >= 0x1p1020 ? 0.5 : 1.0;
  const int major =
      std::abs(b.x * scale - a.x * scale) >= std::abs(b.y * scale - a.y * scale) ? 0 : 1;
  const int minor = 1 - major;
  if (Axis(a, major) > Axis(b, major)) std::swap(a, b);
  const double am = Axis(a, major), bm = Axis(b, major), an = Axis(a, minor), bn = Axis(b, minor);
  const double span = bm * scale - am * scale;
  // The minor coordinate where the segment's major one is m (m in [am, bm]).
  auto minorAt = [&](double m) {
    if (span == 0) return an;
    const double t = std::clamp((m * scale - am * scale) / span, 0.0, 1.0);
    return an * (1 - t) + bn * t;
  };
  const std::int64_t first = Cell(am - reach_ - cell_ / 4, major),
                     last = Cell(bm + reach_ + cell_ / 4, major);
  for (std::int64_t c = first; c <= last; ++c) {
    // The stretch of the segment over this column grown by the reach and a
    // quarter of a cell, which is more than rounding in the map of cells
    // moves a value (a cell is at least 64 units in the last place).
    const double margin = reach_ + cell_ / 4;
    const double from = std::max(am, low_[major] + static_cast<double>(c) * cell_ - margin);
    const double to = std::min(bm, low_[major] + static_cast<double>(c + 1) * cell_ + margin);
    double n0 = an, n1 = bn;
    if (from <= to) {
      n0 = minorAt(from);
      n1 = minorAt(to);
    }
    if (n0 > n1) std::swap(n0, n1);
    const std::int64_t rowFirst = std::max<std::int64_t>(0, Cell(n0 - margin, minor));
    const std::int64_t rowLast = std::min(kMaxCell, Cell(n1 + margin, minor));
    if (c < 0) continue;
    for (std::int64_t r = rowFirst; r <= rowLast; ++r) {
      if (major == 0) {
        VisitCell(c, r, visit, work);
      } else {
        VisitCell(r, c, visit, work);
      }
    }
  }
}

}  // namespace geometry::detail
