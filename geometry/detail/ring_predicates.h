// The exact tests of polygon building: the turn of three points, the order of
// directions around a point, the sign of a ring's area and whether a point
// lies inside a ring (edge by edge, or through a ring's bands of height).
// Internal to Polygonize.
//
// Contract: every function takes finite doubles and answers as exact real
// arithmetic on their values would, whatever their magnitudes. A rounded
// computation with an error bound decides all but near ties; those are
// decided by an exact sum of products.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "geometry/detail/exact_distance.h"
#include "geometry/records.h"

namespace geometry::detail {

// 1 when a, b, c turn counter-clockwise, -1 clockwise, 0 when collinear.
inline int Orientation(const Coord& a, const Coord& b, const Coord& c) {
  const double left = (b.x - a.x) * (c.y - a.y);
  const double right = (b.y - a.y) * (c.x - a.x);
  const double det = left - right;
  const double magnitude = std::abs(left) + std::abs(right);
  // The bound of a rounded 2x2 determinant, valid while nothing overflows and
  // no product falls among the subnormals.
  if (magnitude >= 0x1p-900 && magnitude <= 0x1p1000) {
    const double bound = 3.3306690738754716e-16 * magnitude;
    if (det > bound) return 1;
    if (det < -bound) return -1;
  }
  ExactSum<2> sum;  // (b - a) x (c - a), multiplied out; a.x * a.y cancels
  sum.Add(1, {b.x, c.y});
  sum.Add(-1, {b.x, a.y});
  sum.Add(-1, {a.x, c.y});
  sum.Add(-1, {b.y, c.x});
  sum.Add(1, {b.y, a.x});
  sum.Add(1, {a.y, c.x});
  return sum.Sign();
}

// Whether the direction from `centre` to a comes before the direction to b,
// counter-clockwise from the positive x axis (which comes first). Directions
// are compared by half-plane, then by turn: no angle is ever computed.
inline bool AngleBefore(const Coord& centre, const Coord& a, const Coord& b) {
  auto lowerHalf = [&](const Coord& p) {
    return p.y < centre.y || (p.y == centre.y && p.x < centre.x);
  };
  const bool aLower = lowerHalf(a), bLower = lowerHalf(b);
  if (aLower != bLower) return bLower;
  return Orientation(centre, a, b) > 0;
}

// The sign of the area of the ring point(0), point(1), ... point(n - 1)
// (closed back to point(0)): 1 counter-clockwise, -1 clockwise, 0 flat.
// `area` and `error` receive twice the area in doubles and a bound of its
// error, for comparing areas later (AreaLess).
template <typename Point>
int RingAreaSign(std::size_t n, Point&& point, double& area, double& error) {
  double sum = 0, magnitude = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Coord& a = point(i);
    const Coord& b = point(i + 1 == n ? 0 : i + 1);
    const double up = a.x * b.y, down = b.x * a.y;
    sum += up - down;
    magnitude += std::abs(up) + std::abs(down);
  }
  area = sum;
  // Each product, difference and addition rounds once: 4n roundings of at
  // most half an ulp of the running magnitude, bounded with room to spare.
  error = magnitude * static_cast<double>(4 * n + 8) * 0x1p-52;
  if (magnitude >= 0x1p-900 && magnitude <= 0x1p1000) {
    if (sum > error) return 1;
    if (sum < -error) return -1;
  }
  error = std::abs(sum) + magnitude;  // the exact value lies in this range
  ExactSum<2> exact;
  for (std::size_t i = 0; i < n; ++i) {
    const Coord& a = point(i);
    const Coord& b = point(i + 1 == n ? 0 : i + 1);
    exact.Add(1, {a.x, b.y});
    exact.Add(-1, {b.x, a.y});
  }
  return exact.Sign();
}

// Whether the ring of `n` points encloses a smaller area than the ring of `m`
// (both counter-clockwise), given their rounded areas and bounds from
// RingAreaSign.
template <typename PointA, typename PointB>
bool AreaLess(std::size_t n, PointA&& a, double areaA, double errorA, std::size_t m, PointB&& b,
              double areaB, double errorB) {
  if (std::isfinite(errorA) && std::isfinite(errorB)) {
    if (areaA + errorA < areaB - errorB) return true;
    if (areaA - errorA > areaB + errorB) return false;
  }
  ExactSum<2> exact;  // area(a) - area(b), twice over
  for (std::size_t i = 0; i < n; ++i) {
    const Coord& p = a(i);
    const Coord& q = a(i + 1 == n ? 0 : i + 1);
    exact.Add(1, {p.x, q.y});
    exact.Add(-1, {q.x, p.y});
  }
  for (std::size_t i = 0; i < m; ++i) {
    const Coord& p = b(i);
    const Coord& q = b(i + 1 == m ? 0 : i + 1);
    exact.Add(-1, {p.x, q.y});
    exact.Add(1, {q.x, p.y});
  }
  return exact.Sign() < 0;
}

// One edge a -> b of a ring seen from p: 1 when a ray from p to +x crosses
// it, -1 when p is a or lies on the edge, 0 otherwise. Each edge is taken as
// half open in y, so that a vertex at p's height counts once.
inline int EdgeCrossing(const Coord& p, const Coord& a, const Coord& b) {
  if (a.x == p.x && a.y == p.y) return -1;
  const bool aAbove = a.y > p.y, bAbove = b.y > p.y;
  if (aAbove != bAbove) {
    const int turn = Orientation(a, b, p);
    if (turn == 0) return -1;
    return (turn > 0) == (b.y > a.y) ? 1 : 0;
  }
  if (a.y == p.y && b.y == p.y && (a.x < p.x) != (b.x < p.x)) return -1;  // on a level edge
  return 0;
}

// Whether p lies strictly inside the ring point(0) ... point(n - 1): false on
// its boundary.
template <typename Point>
bool StrictlyInside(const Coord& p, std::size_t n, Point&& point) {
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    const int crossing = EdgeCrossing(p, point(i), point(i + 1 == n ? 0 : i + 1));
    if (crossing < 0) return false;
    inside ^= crossing == 1;
  }
  return inside;
}

// A ring's edges in bands of height, so that a point's test looks only at
// the edges whose height range holds it: for a shell of many vertices asked
// about many holes. Every edge sits in each band its closed height range
// meets (the band of a height only grows with it, so none is missed), which
// gives StrictlyInside's answer from those edges alone.
class RingBands {
 public:
  // False (and no bands) when the edges would fill more than a few entries a
  // band each, as a comb of tall teeth would: the plain test is as good then.
  template <typename Point>
  bool Build(std::size_t n, Point&& point) {
    low_ = high_ = point(0).y;
    for (std::size_t i = 1; i < n; ++i) {
      low_ = std::min(low_, point(i).y);
      high_ = std::max(high_, point(i).y);
    }
    bands_ = n / 2 + 1;
    scale_ = high_ > low_ ? static_cast<double>(bands_) / (high_ - low_) : 0;
    if (!std::isfinite(scale_)) scale_ = 0;  // a height range among the subnormals
    offset_.assign(bands_ + 1, 0);
    std::size_t entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto [first, last] = span(point(i).y, point(i + 1 == n ? 0 : i + 1).y);
      entries += last - first + 1;
      if (entries > 8 * n) return false;
      for (std::size_t b = first; b <= last; ++b) ++offset_[b + 1];
    }
    for (std::size_t b = 0; b < bands_; ++b) offset_[b + 1] += offset_[b];
    edge_.resize(entries);
    std::vector<std::size_t> fill(offset_.begin(), offset_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      const auto [first, last] = span(point(i).y, point(i + 1 == n ? 0 : i + 1).y);
      for (std::size_t b = first; b <= last; ++b) edge_[fill[b]++] = i;
    }
    return true;
  }

  template <typename Point>
  bool StrictlyInside(const Coord& p, std::size_t n, Point&& point) const {
    if (p.y < low_ || p.y > high_) return false;
    const std::size_t b = band(p.y);
    bool inside = false;
    for (std::size_t k = offset_[b]; k < offset_[b + 1]; ++k) {
      const std::size_t i = edge_[k];
      const int crossing = EdgeCrossing(p, point(i), point(i + 1 == n ? 0 : i + 1));
      if (crossing < 0) return false;
      inside ^= crossing == 1;
    }
    return inside;
  }

 private:
  std::size_t band(double y) const {
    const double at = std::floor((y - low_) * scale_);
    if (!(at > 0)) return 0;
    if (!(at < static_cast<double>(bands_))) return bands_ - 1;
    return static_cast<std::size_t>(at);
  }
  std::pair<std::size_t, std::size_t> span(double y0, double y1) const {
    return {band(std::min(y0, y1)), band(std::max(y0, y1))};
  }

  double low_ = 0, high_ = 0, scale_ = 0;
  std::size_t bands_ = 1;
  std::vector<std::size_t> offset_;  // band b holds edge_[offset_[b], offset_[b + 1])
  std::vector<std::size_t> edge_;    // edge i runs from point(i) to point(i + 1)
};

}  // namespace geometry::detail
