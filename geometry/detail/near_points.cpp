#include "geometry/detail/near_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "geometry/detail/node_predicates.h"

namespace geometry::detail {

bool NearInterior(Coord a, Coord b, Coord p, double d) {
  auto dot = [](Coord o, Coord u, Coord v) {  // (v - o) . (u - o)
    return SignOf<2>([&](auto leaf) {
      return (leaf(v.x) - leaf(o.x)) * (leaf(u.x) - leaf(o.x)) +
             (leaf(v.y) - leaf(o.y)) * (leaf(u.y) - leaf(o.y));
    });
  };
  if (dot(a, b, p) <= 0 || dot(b, a, p) <= 0) return false;
  // cross^2 <= d^2 |b - a|^2
  return SignOf<4>([&](auto leaf) {
           const auto ux = leaf(b.x) - leaf(a.x), uy = leaf(b.y) - leaf(a.y);
           const auto cross = ux * (leaf(p.y) - leaf(a.y)) - uy * (leaf(p.x) - leaf(a.x));
           return cross * cross - (leaf(d) * leaf(d)) * (ux * ux + uy * uy);
         }) <= 0;
}

namespace {

// The sign of (p - q) . (b - a): which of p and q projects further along.
int Further(Coord a, Coord b, Coord p, Coord q) {
  return SignOf<2>([&](auto leaf) {
    return (leaf(p.x) - leaf(q.x)) * (leaf(b.x) - leaf(a.x)) +
           (leaf(p.y) - leaf(q.y)) * (leaf(b.y) - leaf(a.y));
  });
}

}  // namespace

void NearPoints(std::span<const Coord> points, std::span<const NearSegment> segments, double d,
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits,
                std::size_t* pointTests) {
  splits.clear();
  if (points.empty()) return;
  double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (const Coord& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  double extent = std::max(maxX - minX, maxY - minY);
  if (!std::isfinite(extent)) extent = std::numeric_limits<double>::max();
  const double cell = std::max(d, extent / std::sqrt(static_cast<double>(points.size())));
  // Cells by a monotone map of each coordinate, clamped, so that a range of
  // values covers the cells of every point inside it.
  constexpr double kMaxCell = 0x1p30;
  auto column = [&](double v, double low) {
    // Each quotient clamped first: a tiny cell makes them overflow.
    constexpr double kLimit = 0x1p62;
    const double c =
        std::floor(std::clamp(v / cell, -kLimit, kLimit) - std::clamp(low / cell, -kLimit, kLimit));
    return static_cast<std::int64_t>(std::clamp(c, -1.0, kMaxCell));
  };
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> grid;
  auto cellKey = [](std::int64_t cx, std::int64_t cy) {
    return (cx + 1) * (std::int64_t{1} << 31) + cy + 1;
  };
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    grid[cellKey(column(points[i].x, minX), column(points[i].y, minY))].push_back(i);
  }
  std::vector<std::uint32_t> found;
  for (std::uint32_t s = 0; s < segments.size(); ++s) {
    const Coord a = points[segments[s].from], b = points[segments[s].to];
    found.clear();
    auto test = [&](std::uint32_t v) {
      if (pointTests != nullptr) ++*pointTests;
      if (v != segments[s].from && v != segments[s].to && NearInterior(a, b, points[v], d)) {
        found.push_back(v);
      }
    };
    const std::int64_t x0 = column(std::min(a.x, b.x) - d, minX),
                       x1 = column(std::max(a.x, b.x) + d, minX);
    const std::int64_t y0 = column(std::min(a.y, b.y) - d, minY),
                       y1 = column(std::max(a.y, b.y) + d, minY);
    const double cells = static_cast<double>(x1 - x0 + 1) * static_cast<double>(y1 - y0 + 1);
    if (cells > static_cast<double>(points.size())) {
      for (std::uint32_t v = 0; v < points.size(); ++v) test(v);
    } else {
      for (std::int64_t cx = x0; cx <= x1; ++cx) {
        for (std::int64_t cy = y0; cy <= y1; ++cy) {
          const auto it = grid.find(cellKey(cx, cy));
          if (it == grid.end()) continue;
          for (const std::uint32_t v : it->second) test(v);
        }
      }
    }
    std::sort(found.begin(), found.end(), [&](std::uint32_t p, std::uint32_t q) {
      const int f = Further(a, b, points[p], points[q]);
      if (f != 0) return f < 0;
      return points[p].x < points[q].x || (points[p].x == points[q].x && points[p].y < points[q].y);
    });
    for (const std::uint32_t v : found) splits.emplace_back(s, v);
  }
}

}  // namespace geometry::detail
