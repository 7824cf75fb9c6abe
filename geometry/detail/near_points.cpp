/*
 * Finds the vertices that split each segment: the grid offers candidates, the exact test keeps
 * those near the interior, and a sort orders them along the segment.
 */
#include "geometry/detail/near_points.h"

#include <algorithm>
#include <cmath>

#include "geometry/detail/corridor_grid.h"
#include "geometry/detail/node_predicates.h"

namespace geometry::detail {

bool NearInterior(Coord a, Coord b, Coord p, double d) {
  auto dot = [](Coord o, Coord u, Coord v) {  // (v - o) . (u - o)
    return SignOf<2>([&](auto leaf) {
      return (leaf(v.x) - leaf(o.x)) * (leaf(u.x) - leaf(o.x)) +
             (leaf(v.y) - leaf(o.y)) * (leaf(u.y) - leaf(o.y));
    });
  };
  // Strict signs reject a vertex at either end's coordinates, even under another index, and every
  // vertex when a equals b.
  if (dot(a, b, p) <= 0 || dot(b, a, p) <= 0) return false;
  // cross^2 <= d^2 |b - a|^2
  return SignOf<4>([&](auto leaf) {
           const auto ux = leaf(b.x) - leaf(a.x), uy = leaf(b.y) - leaf(a.y);
           const auto cross = ux * (leaf(p.y) - leaf(a.y)) - uy * (leaf(p.x) - leaf(a.x));
           // Squaring avoids a root and a division, so the sign stays exact. With a (0, 0), b (10,
           // 0), p (3, 2) and d 2, cross is 20 and 400 - 4 * 100 is 0: a distance of exactly d
           // counts.
           return cross * cross - (leaf(d) * leaf(d)) * (ux * ux + uy * uy);
         }) <= 0;
}

void NearPoints(std::span<const Coord> points, std::span<const NearSegment> segments, double d,
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits,
                std::size_t* pointTests) {
  splits.clear();
  if (points.empty()) return;
  const CorridorGrid grid(points, d);
  std::vector<std::uint32_t> found;
  for (std::uint32_t s = 0; s < segments.size(); ++s) {
    const Coord a = points[segments[s].from], b = points[segments[s].to];
    found.clear();
    grid.Visit(a, b, [&](std::uint32_t v) {
      // Adds to the caller's total without resetting it, and counts the segment's own ends too.
      if (pointTests != nullptr) ++*pointTests;
      if (v != segments[s].from && v != segments[s].to && NearInterior(a, b, points[v], d)) {
        found.push_back(v);
      }
    });
    // Vertices on opposite sides can share a projection, so coordinates break the tie, whatever
    // order the grid visits them in.
    std::sort(found.begin(), found.end(), [&](std::uint32_t p, std::uint32_t q) {
      const int f = CompareAlong(a, b, points[p], points[q]);
      if (f != 0) return f < 0;
      return points[p].x < points[q].x || (points[p].x == points[q].x && points[p].y < points[q].y);
    });
    for (const std::uint32_t v : found) splits.emplace_back(s, v);
  }
}

}  // namespace geometry::detail
