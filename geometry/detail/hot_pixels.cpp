#include "geometry/detail/hot_pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "geometry/detail/exact_rounding.h"
#include "geometry/detail/node_predicates.h"

namespace geometry::detail {

std::atomic<std::size_t>& ProcessSnapCount() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::atomic<std::size_t>& ProcessSnapLeftovers() {
  static std::atomic<std::size_t> count{0};
  return count;
}

namespace {

// A cell's edge times 2 * 10^decimals: the odd integer 2i + side, exact as a
// sum of three doubles of 43 bits each, or, for a whole center too large for
// the integer (past 10^23 or so), 2 * 10^decimals * c + side.
struct Edge {
  std::array<double, 3> parts{};
  bool viaScale = false;
  double center = 0;
  int side = 0;
};

Edge EdgeOf(double center, int side, int decimals) {
  Edge e;
  const ScaledInteger scaled = ScaleExactly(center, decimals);
  if (!scaled.fits) {
    e.viaScale = true;
    e.center = center;
    e.side = side;
    return e;
  }
  const Int128 k = 2 * scaled.value + side;
  constexpr Int128 kMask = (Int128{1} << 43) - 1;
  e.parts[0] = static_cast<double>(static_cast<std::int64_t>(k & kMask));
  e.parts[1] = static_cast<double>(static_cast<std::int64_t>((k >> 43) & kMask)) * 0x1p43;
  e.parts[2] = static_cast<double>(static_cast<std::int64_t>(k >> 86)) * 0x1p86;
  return e;
}

template <class Leaf>
auto ValueOf(const Edge& e, double scale, Leaf leaf) {
  if (e.viaScale) return leaf(scale) * leaf(e.center) + e.side * leaf(1.0);
  // Of degree 2 like the other branch, so that both have one type.
  return (leaf(e.parts[0]) + leaf(e.parts[1]) + leaf(e.parts[2])) * leaf(1.0);
}

// Whether p comes before q in the order along the segment from a to b.
bool Ahead(Coord a, Coord b, Coord p, Coord q) {
  const int f = CompareAlong(a, b, p, q);
  if (f != 0) return f < 0;
  return p.x < q.x || (p.x == q.x && p.y < q.y);
}

}  // namespace

bool MeetsHotPixel(Coord a, Coord b, Coord c, int decimals) {
  const double scale = 2 * static_cast<double>(kPowersOfTen[decimals]);
  const Edge x0 = EdgeOf(c.x, -1, decimals), x1 = EdgeOf(c.x, 1, decimals);
  const Edge y0 = EdgeOf(c.y, -1, decimals), y1 = EdgeOf(c.y, 1, decimals);
  // The half-open cell is met when the closed cell shrunk by an
  // infinitesimal at its upper edges is: each test is a sign, and a zero
  // sign is decided by the infinitesimal's coefficient.
  for (int axis = 0; axis < 2; ++axis) {
    const double lo = std::min(axis == 0 ? a.x : a.y, axis == 0 ? b.x : b.y);
    const double hi = std::max(axis == 0 ? a.x : a.y, axis == 0 ? b.x : b.y);
    const Edge& low = axis == 0 ? x0 : y0;
    const Edge& high = axis == 0 ? x1 : y1;
    // hi >= the lower edge, lo < the upper edge.
    if (SignOf<2>([&](auto leaf) { return leaf(hi) * leaf(scale) - ValueOf(low, scale, leaf); }) <
        0) {
      return false;
    }
    if (SignOf<2>([&](auto leaf) { return leaf(lo) * leaf(scale) - ValueOf(high, scale, leaf); }) >=
        0) {
      return false;
    }
  }
  // The corners against the segment's line: f(p) = dx (p.y - a.y) - dy (p.x
  // - a.x), times the scale; the line misses the cell when all four have one
  // sign.
  auto corner = [&](const Edge& x, const Edge& y) {
    return SignOf<3>([&](auto leaf) {
      const auto dx = leaf(b.x) - leaf(a.x), dy = leaf(b.y) - leaf(a.y);
      return dx * (ValueOf(y, scale, leaf) - leaf(scale) * leaf(a.y)) -
             dy * (ValueOf(x, scale, leaf) - leaf(scale) * leaf(a.x));
    });
  };
  auto perturbed = [](int value, int epsilon) { return value != 0 ? value : epsilon; };
  const int sx = (b.x > a.x) - (b.x < a.x), sy = (b.y > a.y) - (b.y < a.y);
  const int sd =
      SignOf<1>([&](auto leaf) { return (leaf(b.y) - leaf(a.y)) - (leaf(b.x) - leaf(a.x)); });
  const int s00 = corner(x0, y0);
  const int s10 = perturbed(corner(x1, y0), sy);
  const int s01 = perturbed(corner(x0, y1), -sx);
  const int s11 = perturbed(corner(x1, y1), sd);
  if (s00 > 0 && s10 > 0 && s01 > 0 && s11 > 0) return false;
  if (s00 < 0 && s10 < 0 && s01 < 0 && s11 < 0) return false;
  return true;
}

void SnapToHotPixels(std::span<const Coord> centers, std::span<const NearSegment> segments,
                     int decimals, std::vector<std::pair<std::uint32_t, std::uint32_t>> forced,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits, SnapWork* work) {
  ProcessSnapCount().fetch_add(1, std::memory_order_relaxed);
  splits.clear();
  if (centers.empty()) return;
  // A center lies within half a grid step of its cell, and a unit in the
  // last place of it when the grid is finer than the doubles.
  double largest = 0;
  for (const Coord& c : centers) largest = std::max({largest, std::abs(c.x), std::abs(c.y)});
  const double ulp = std::nextafter(largest, std::numeric_limits<double>::infinity()) - largest;
  const double reach = 0.5 / static_cast<double>(kPowersOfTen[decimals]) * (1 + 0x1p-40) +
                       (std::isfinite(ulp) ? 2 * ulp : largest);
  const CorridorGrid grid(centers, reach);
  std::sort(forced.begin(), forced.end());
  std::size_t nextForced = 0;
  std::vector<std::uint32_t> found;
  for (std::uint32_t s = 0; s < segments.size(); ++s) {
    const NearSegment segment = segments[s];
    const Coord a = centers[segment.from], b = centers[segment.to];
    found.clear();
    auto between = [&](std::uint32_t v) {
      if (v == segment.from || v == segment.to) return false;
      return Ahead(a, b, a, centers[v]) && Ahead(a, b, centers[v], b);
    };
    for (; nextForced < forced.size() && forced[nextForced].first == s; ++nextForced) {
      if (between(forced[nextForced].second)) found.push_back(forced[nextForced].second);
    }
    grid.Visit(
        a, b,
        [&](std::uint32_t v) {
          if (work != nullptr) ++work->pixelTests;
          if (between(v) && MeetsHotPixel(a, b, centers[v], decimals)) found.push_back(v);
        },
        work != nullptr ? &work->grid : nullptr);
    std::sort(found.begin(), found.end(), [&](std::uint32_t p, std::uint32_t q) {
      return Ahead(a, b, centers[p], centers[q]);
    });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::uint32_t v : found) splits.emplace_back(s, v);
  }
}

}  // namespace geometry::detail
