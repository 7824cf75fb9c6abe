// The exact tests of polygon building: the turn of three points, the order of
// directions around a point, the sign of a ring's area and whether a point
// lies inside a ring. Internal to Polygonize.
//
// Contract: every function takes finite doubles and answers as exact real
// arithmetic on their values would, whatever their magnitudes. A rounded
// computation with an error bound decides all but near ties; those are
// decided by an exact sum of products.
#pragma once

#include <cmath>
#include <cstddef>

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

// Whether p lies strictly inside the ring point(0) ... point(n - 1): false on
// its boundary. A ray to +x counts the edges it crosses, each edge taken as
// half open in y so that a vertex at p's height counts once.
template <typename Point>
bool StrictlyInside(const Coord& p, std::size_t n, Point&& point) {
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Coord& a = point(i);
    const Coord& b = point(i + 1 == n ? 0 : i + 1);
    if (a.x == p.x && a.y == p.y) return false;
    const bool aAbove = a.y > p.y, bAbove = b.y > p.y;
    if (aAbove != bAbove) {
      const int turn = Orientation(a, b, p);
      if (turn == 0) return false;
      if ((turn > 0) == (b.y > a.y)) inside = !inside;
    } else if (a.y == p.y && b.y == p.y && (a.x < p.x) != (b.x < p.x)) {
      return false;  // on a level edge
    }
  }
  return inside;
}

}  // namespace geometry::detail
