#include "geometry/detail/hot_pixels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace geometry::detail {

std::atomic<std::size_t>& ProcessSnapCount() {
  static std::atomic<std::size_t> count{0};
  return count;
}

double HotPixelHalfWidth(std::span<const Coord> centers, int decimals) {
  double largest = 0;
  for (const Coord& c : centers) largest = std::max({largest, std::abs(c.x), std::abs(c.y)});
  const double infinity = std::numeric_limits<double>::infinity();
  const double ulp = largest == std::numeric_limits<double>::max()
                         ? largest - std::nextafter(largest, 0.0)
                         : std::nextafter(largest, infinity) - largest;
  // A center is a grid point's nearest double: it lies within half a grid
  // step and half a unit in the last place of the exact point it came from.
  // Two steps up cover the roundings of the half step and of the sum.
  double h = 0.5 / static_cast<double>(kPowersOfTen[decimals]) + ulp / 2;
  h = std::nextafter(std::nextafter(h, infinity), infinity);
  return h;
}

bool MeetsPixel(Coord a, Coord b, Coord c, double h) {
  // Separating axes: x, y, and the segment's normal.
  for (int axis = 0; axis < 2; ++axis) {
    const double lo = std::min(axis == 0 ? a.x : a.y, axis == 0 ? b.x : b.y);
    const double hi = std::max(axis == 0 ? a.x : a.y, axis == 0 ? b.x : b.y);
    const double center = axis == 0 ? c.x : c.y;
    // hi < center - h, or lo > center + h.
    if (SignOf<1>([&](auto leaf) { return leaf(hi) - leaf(center) + leaf(h); }) < 0) return false;
    if (SignOf<1>([&](auto leaf) { return leaf(lo) - leaf(center) - leaf(h); }) > 0) return false;
  }
  // The side of the square's corners against the line: f(corner) for
  // f(p) = dx (p.y - a.y) - dy (p.x - a.x) runs from f(c) - (|dx| + |dy|) h
  // to f(c) + (|dx| + |dy|) h; the line misses the square when both have
  // one sign. The signs of dx and dy are exact on the doubles.
  const int sx = (b.x > a.x) - (b.x < a.x), sy = (b.y > a.y) - (b.y < a.y);
  auto side = [&](int direction) {
    return SignOf<2>([&](auto leaf) {
      const auto dx = leaf(b.x) - leaf(a.x), dy = leaf(b.y) - leaf(a.y);
      const auto at = dx * (leaf(c.y) - leaf(a.y)) - dy * (leaf(c.x) - leaf(a.x));
      return at + (direction * sx) * (dx * leaf(h)) + (direction * sy) * (dy * leaf(h));
    });
  };
  return side(-1) <= 0 && side(1) >= 0;
}

bool CrossingInPixel(const Crossing& crossing, Coord c, double h) {
  for (int axis = 0; axis < 2; ++axis) {
    const double center = axis == 0 ? c.x : c.y;
    for (const int direction : {-1, 1}) {
      // The sign of the coordinate minus (center + direction h), times w.
      const int s = SignOf<3>([&](auto leaf) {
        const auto e = HomogeneousCrossing(crossing, leaf);
        return e[axis] - (leaf(center) + direction * leaf(h)) * e[2];
      });
      if (s * crossing.wSign * direction > 0) return false;
    }
  }
  return true;
}

namespace {

// Whether p comes before q in the order along the segment from a to b.
bool Ahead(Coord a, Coord b, Coord p, Coord q) {
  const int f = CompareAlong(a, b, p, q);
  if (f != 0) return f < 0;
  return p.x < q.x || (p.x == q.x && p.y < q.y);
}

}  // namespace

void SnapToHotPixels(std::span<const Coord> centers, std::span<const NearSegment> segments,
                     double h, std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits,
                     SnapWork* work) {
  ProcessSnapCount().fetch_add(1, std::memory_order_relaxed);
  splits.clear();
  if (centers.empty()) return;
  const CorridorGrid grid(centers, h);
  std::vector<std::uint32_t> found;
  for (std::uint32_t s = 0; s < segments.size(); ++s) {
    const NearSegment segment = segments[s];
    const Coord a = centers[segment.from], b = centers[segment.to];
    found.clear();
    grid.Visit(
        a, b,
        [&](std::uint32_t v) {
          if (v == segment.from || v == segment.to) return;
          if (work != nullptr) ++work->pixelTests;
          const Coord c = centers[v];
          if (Ahead(a, b, a, c) && Ahead(a, b, c, b) && MeetsPixel(a, b, c, h)) found.push_back(v);
        },
        work != nullptr ? &work->grid : nullptr);
    std::sort(found.begin(), found.end(),
              [&](std::uint32_t p, std::uint32_t q) { return Ahead(a, b, centers[p], centers[q]); });
    for (const std::uint32_t v : found) splits.emplace_back(s, v);
  }
}

}  // namespace geometry::detail
