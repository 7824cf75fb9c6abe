// The exact predicates of the noding: orientation of a point against a line,
// the order of points along the sweep, and the crossing of two segments'
// lines as a point with rational coordinates, rounded once to the nearest
// double or to a decimals grid. Internal to the noding.
//
// Contract: every answer is that of exact real arithmetic on the doubles'
// values, whatever their magnitudes (finite inputs). Each test first runs in
// doubles with a bound on its error (a filter that decides all but near
// ties), then, when the bound does not decide, as an exact sum of products
// (exact_distance.h).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "geometry/bit_cast.h"
#include "geometry/detail/exact_distance.h"
#include "geometry/detail/exact_rounding.h"
#include "geometry/records.h"

namespace geometry::detail {

// A double and a bound on how far the exact value it stands for may be. The
// bound covers one rounding per operation (relative 2^-53, or an absolute
// 2^-1075 where results are subnormal) and its own rounding (the factor).
struct Bounded {
  double value = 0;
  double error = 0;
};

inline constexpr double kBoundGrowth = 1 + 0x1p-40;
inline constexpr double kBoundFloor = 0x1p-1060;

inline Bounded operator+(Bounded a, Bounded b) {
  const double v = a.value + b.value;
  return {v, (a.error + b.error + std::abs(v) * 0x1p-53) * kBoundGrowth + kBoundFloor};
}
inline Bounded operator-(Bounded a, Bounded b) {
  const double v = a.value - b.value;
  return {v, (a.error + b.error + std::abs(v) * 0x1p-53) * kBoundGrowth + kBoundFloor};
}
inline Bounded operator*(Bounded a, Bounded b) {
  const double v = a.value * b.value;
  return {v, (std::abs(a.value) * b.error + std::abs(b.value) * a.error + a.error * b.error +
              std::abs(v) * 0x1p-53) *
                     kBoundGrowth +
                 kBoundFloor};
}
inline Bounded operator*(int k, Bounded a) {
  return {k * a.value, std::abs(k) * a.error * kBoundGrowth + kBoundFloor};
}

// The sign the bound proves, or 2 when it proves none (a near tie, an
// overflow).
inline int FilteredSign(Bounded b) {
  if (!(std::abs(b.value) <= std::numeric_limits<double>::max()) ||
      !(b.error <= std::numeric_limits<double>::max())) {
    return 2;
  }
  if (b.value > b.error) return 1;
  if (-b.value > b.error) return -1;
  return 2;
}

// An exact polynomial: a sum of small integers times products of at most
// five doubles, the exact path of every test.
struct Polynomial {
  struct Term {
    int coefficient;
    int count;
    std::array<double, 5> factors;
  };
  std::vector<Term> terms;
};

inline Polynomial Exactly(double x) {
  Polynomial p;
  if (x != 0) p.terms.push_back({1, 1, {x, 0, 0, 0, 0}});
  return p;
}
inline Polynomial operator+(Polynomial a, const Polynomial& b) {
  a.terms.insert(a.terms.end(), b.terms.begin(), b.terms.end());
  return a;
}
inline Polynomial operator-(Polynomial a, const Polynomial& b) {
  for (Polynomial::Term t : b.terms) {
    t.coefficient = -t.coefficient;
    a.terms.push_back(t);
  }
  return a;
}
inline Polynomial operator*(const Polynomial& a, const Polynomial& b) {
  Polynomial p;
  p.terms.reserve(a.terms.size() * b.terms.size());
  for (const Polynomial::Term& s : a.terms) {
    for (const Polynomial::Term& t : b.terms) {
      Polynomial::Term u{s.coefficient * t.coefficient, s.count + t.count, {}};
      std::copy_n(s.factors.begin(), s.count, u.factors.begin());
      std::copy_n(t.factors.begin(), t.count, u.factors.begin() + s.count);
      p.terms.push_back(u);
    }
  }
  return p;
}
inline Polynomial operator*(int k, Polynomial a) {
  for (Polynomial::Term& t : a.terms) t.coefficient *= k;
  return a;
}

template <int Degree>
int ExactSign(const Polynomial& p) {
  ExactSum<Degree> sum;
  for (const Polynomial::Term& t : p.terms) {
    sum.Add(t.coefficient,
            std::span<const double>(t.factors.data(), static_cast<std::size_t>(t.count)));
  }
  return sum.Sign();
}

// Leaves for the expressions below, which are written once for both paths.
struct BoundedLeaf {
  Bounded operator()(double x) const { return {x, 0}; }
};
struct ExactLeaf {
  Polynomial operator()(double x) const { return Exactly(x); }
};

// The sign of an expression of degree at most Degree in the doubles, given
// as a generic callable of a leaf.
template <int Degree, class Expression>
int SignOf(const Expression& expression) {
  const int filtered = FilteredSign(expression(BoundedLeaf{}));
  if (filtered != 2) return filtered;
  return ExactSign<Degree>(expression(ExactLeaf{}));
}

// The side of c against the line from a to b: 1 left, -1 right, 0 on it.
inline int SignOfDouble(double v) {
  return (v > 0) - (v < 0);
}

// Whether d = a - b is exact: its error by Knuth's two-sum is 0 (exact
// itself while nothing overflows).
inline bool ExactDifference(double a, double b, double d) {
  const double bv = d - a;
  const double av = d - bv;
  return (a - av) + (-b - bv) == 0;
}

inline int Orientation(Coord a, Coord b, Coord c) {
  const double dx1 = b.x - a.x, dy2 = c.y - a.y, dy1 = b.y - a.y, dx2 = c.x - a.x;
  // A difference is 0 only between equal doubles and always has the sign
  // of the exact one, so a zero factor decides exactly: lattice data meets
  // its axis-parallel lines this way all the time.
  const bool leftZero = dx1 == 0 || dy2 == 0, rightZero = dy1 == 0 || dx2 == 0;
  if (leftZero && rightZero) return 0;
  if (leftZero) return -SignOfDouble(dy1) * SignOfDouble(dx2);
  if (rightZero) return SignOfDouble(dx1) * SignOfDouble(dy2);
  const double l = dx1 * dy2, r = dy1 * dx2;
  const double det = l - r, bound = 0x1p-50 * (std::abs(l) + std::abs(r));
  if (std::abs(l) < 0x1p900 && std::abs(r) < 0x1p900 && bound > 0x1p-900) {
    if (det > bound) return 1;
    if (-det > bound) return -1;
    // Exact differences and products within the normal range: the products'
    // errors (fma) are exact, so equal products leave the sign to them.
    if (l == r && ExactDifference(b.x, a.x, dx1) && ExactDifference(c.y, a.y, dy2) &&
        ExactDifference(b.y, a.y, dy1) && ExactDifference(c.x, a.x, dx2)) {
      const double el = std::fma(dx1, dy2, -l), er = std::fma(dy1, dx2, -r);
      return SignOfDouble(el - er);
    }
  }
  return SignOf<2>([&](auto leaf) {
    return (leaf(b.x) - leaf(a.x)) * (leaf(c.y) - leaf(a.y)) -
           (leaf(b.y) - leaf(a.y)) * (leaf(c.x) - leaf(a.x));
  });
}

// The sign of (p - q) . (b - a): which of p and q lies further along the
// direction from a to b.
inline int CompareAlong(Coord a, Coord b, Coord p, Coord q) {
  return SignOf<2>([&](auto leaf) {
    return (leaf(p.x) - leaf(q.x)) * (leaf(b.x) - leaf(a.x)) +
           (leaf(p.y) - leaf(q.y)) * (leaf(b.y) - leaf(a.y));
  });
}

// Whether a crossing's point is known to be a pair of doubles.
inline constexpr int kFormUnknown = 0, kFormDoubles = 1, kFormRational = 2;

// The point where the lines of two segments cross, as homogeneous
// coordinates (x, y, w) of degrees 3, 3 and 2 in the segments' doubles: p +
// u t / d with u = p2 - p, d = u x v and t = (q - p) x v.
struct Crossing {
  Coord p1, p2, q1, q2;
  Bounded x, y, w;    // the filter's values, kept for the many comparisons
  Bounded ux, uy, t;  // x = p1.x w + ux t, and so for y
  int wSign = 0;      // the sign of w (not 0: the lines cross)
  // Whether the point is a pair of doubles, `at`: then every test on it is
  // one on doubles (lattice data crosses at such points, and often on one
  // line, where the filter of the rational point never decides).
  // Known when made for a horizontal and a vertical segment, else found out
  // when a filter first fails on the point, and kept.
  mutable int form = kFormUnknown;
  mutable Coord at{};
  // The two segments whose lines these are, as the sweep numbers them.
  std::uint32_t first = static_cast<std::uint32_t>(-1), second = static_cast<std::uint32_t>(-1);
};

template <class Leaf>
auto HomogeneousCrossing(const Crossing& c, Leaf leaf) {
  const auto px = leaf(c.p1.x), py = leaf(c.p1.y);
  const auto ux = leaf(c.p2.x) - px, uy = leaf(c.p2.y) - py;
  const auto vx = leaf(c.q2.x) - leaf(c.q1.x), vy = leaf(c.q2.y) - leaf(c.q1.y);
  const auto wx = leaf(c.q1.x) - px, wy = leaf(c.q1.y) - py;
  const auto d = ux * vy - uy * vx;
  const auto t = wx * vy - wy * vx;
  return std::array{px * d + ux * t, py * d + uy * t, d};
}

inline Crossing MakeCrossing(Coord p1, Coord p2, Coord q1, Coord q2) {
  Crossing c{p1,
             p2,
             q1,
             q2,
             {},
             {},
             {},
             {},
             {},
             {},
             0,
             kFormUnknown,
             {},
             static_cast<std::uint32_t>(-1),
             static_cast<std::uint32_t>(-1)};
  const auto h = HomogeneousCrossing(c, BoundedLeaf{});
  c.ux = Bounded{p2.x, 0} - Bounded{p1.x, 0};
  c.uy = Bounded{p2.y, 0} - Bounded{p1.y, 0};
  c.t = (Bounded{q1.x, 0} - Bounded{p1.x, 0}) * (Bounded{q2.y, 0} - Bounded{q1.y, 0}) -
        (Bounded{q1.y, 0} - Bounded{p1.y, 0}) * (Bounded{q2.x, 0} - Bounded{q1.x, 0});
  c.x = h[0];
  c.y = h[1];
  c.w = h[2];
  c.wSign = SignOf<2>([&](auto leaf) { return HomogeneousCrossing(c, leaf)[2]; });
  // A horizontal and a vertical segment cross at their own doubles: grids
  // cross this way everywhere.
  if (p1.y == p2.y && q1.x == q2.x) {
    c.form = kFormDoubles;
    c.at = Coord{q1.x + 0.0, p1.y + 0.0};
  } else if (p1.x == p2.x && q1.y == q2.y) {
    c.form = kFormDoubles;
    c.at = Coord{p1.x + 0.0, q1.y + 0.0};
  }
  return c;
}

// The crossing's coordinate minus v, times w, as (p1 - v) w + u t: near the
// crossing p1 - v is small and nearly exact, so the bound is that of u t
// alone, far tighter than that of the homogeneous coordinate.
inline Bounded Offset(const Crossing& c, int axis, double v) {
  return (Bounded{axis == 0 ? c.p1.x : c.p1.y, 0} - Bounded{v, 0}) * c.w +
         (axis == 0 ? c.ux : c.uy) * c.t;
}

// Whether the crossing is a pair of doubles (then in c.at), found once.
inline bool InDoubles(const Crossing& c) {
  if (c.form == kFormUnknown) {
    c.form = kFormRational;
    const double x = c.x.value / c.w.value, y = c.y.value / c.w.value;
    if (std::isfinite(x) && std::isfinite(y) && FilteredSign(Offset(c, 0, x)) == 2 &&
        FilteredSign(Offset(c, 1, y)) == 2) {
      const auto h = HomogeneousCrossing(c, ExactLeaf{});
      if (ExactSign<3>(h[0] - Exactly(x) * h[2]) == 0 &&
          ExactSign<3>(h[1] - Exactly(y) * h[2]) == 0) {
        c.form = kFormDoubles;
        c.at = Coord{x + 0.0, y + 0.0};
      }
    }
  }
  return c.form == kFormDoubles;
}

inline int CompareDoubles(double a, double b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The sign of the crossing's coordinate (0 for x, 1 for y) minus v.
inline int CompareCoordinate(const Crossing& c, int axis, double v) {
  if (c.form == kFormDoubles) return CompareDoubles(axis == 0 ? c.at.x : c.at.y, v);
  int s = FilteredSign((axis == 0 ? c.x : c.y) - Bounded{v, 0} * c.w);
  if (s == 2) s = FilteredSign(Offset(c, axis, v));
  if (s == 2 && InDoubles(c)) return CompareDoubles(axis == 0 ? c.at.x : c.at.y, v);
  if (s == 2) {
    const auto h = HomogeneousCrossing(c, ExactLeaf{});
    s = ExactSign<3>(h[axis] - Exactly(v) * h[2]);
  }
  return s * c.wSign;
}

// The sign of a's coordinate minus b's.
inline int CompareCoordinate(const Crossing& a, const Crossing& b, int axis) {
  if (b.form == kFormDoubles) return CompareCoordinate(a, axis, axis == 0 ? b.at.x : b.at.y);
  if (a.form == kFormDoubles) return -CompareCoordinate(b, axis, axis == 0 ? a.at.x : a.at.y);
  const Bounded f = (axis == 0 ? a.x : a.y) * b.w - (axis == 0 ? b.x : b.y) * a.w;
  int s = FilteredSign(f);
  if (s == 2 && (InDoubles(a) || InDoubles(b))) return CompareCoordinate(a, b, axis);
  if (s == 2) {
    const auto ha = HomogeneousCrossing(a, ExactLeaf{});
    const auto hb = HomogeneousCrossing(b, ExactLeaf{});
    s = ExactSign<5>(ha[axis] * hb[2] - hb[axis] * ha[2]);
  }
  return s * a.wSign * b.wSign;
}

// The side of the crossing against the line from a to b, as Orientation.
inline int Orientation(Coord a, Coord b, const Crossing& c) {
  if (c.form == kFormDoubles) return Orientation(a, b, c.at);
  const Bounded ax{a.x, 0}, ay{a.y, 0};
  const Bounded dx = Bounded{b.x, 0} - ax, dy = Bounded{b.y, 0} - ay;
  const Bounded f = dx * (c.y - ay * c.w) - dy * (c.x - ax * c.w);
  int s = FilteredSign(f);
  if (s == 2 && InDoubles(c)) return Orientation(a, b, c.at);
  if (s == 2) {
    const auto h = HomogeneousCrossing(c, ExactLeaf{});
    const Polynomial ex = Exactly(a.x), ey = Exactly(a.y);
    s = ExactSign<4>((Exactly(b.x) - ex) * (h[1] - ey * h[2]) -
                     (Exactly(b.y) - ey) * (h[0] - ex * h[2]));
  }
  return s * c.wSign;
}

// Doubles in the order of their values, as unsigned integers (-0 below +0,
// which no search below tells apart from it).
inline std::uint64_t OrderedBits(double x) {
  const std::uint64_t bits = BitCast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
inline double FromOrderedBits(std::uint64_t key) {
  return BitCast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The sign of the crossing's coordinate minus the midpoint of the
// neighbouring doubles below and above (2 value - (below + above), exact).
inline int CompareMidpoint(const Crossing& c, int axis, double below, double above) {
  const double gap = above - below;  // exact for neighbouring doubles
  int s = FilteredSign(2 * Offset(c, axis, below) - Bounded{gap, 0} * c.w);
  if (s == 2) {
    const auto e = HomogeneousCrossing(c, ExactLeaf{});
    s = ExactSign<3>(2 * e[axis] - 2 * (Exactly(below) * e[2]) - Exactly(gap) * e[2]);
  }
  return s * c.wSign;
}

inline double Even(double a, double b) {
  return ((BitCast<std::uint64_t>(a) & 1) == 0 ? a : b) + 0.0;
}

// The double nearest the crossing's coordinate (ties to even), which lies in
// [lo, hi]; `exact` is cleared when the crossing is not a pair of doubles.
inline double NearestDouble(const Crossing& c, int axis, double lo, double hi, bool& exact) {
  if (InDoubles(c)) return axis == 0 ? c.at.x : c.at.y;
  exact = false;
  // Nearly always the filter's value or a neighbour: two midpoints decide.
  const double guess = (axis == 0 ? c.x.value : c.y.value) / c.w.value;
  if (std::isfinite(guess) && guess >= lo && guess <= hi) {
    const double down = std::nextafter(guess, -std::numeric_limits<double>::infinity());
    const double up = std::nextafter(guess, std::numeric_limits<double>::infinity());
    if (std::isfinite(down) && std::isfinite(up)) {
      const int low = CompareMidpoint(c, axis, down, guess);
      const int high = CompareMidpoint(c, axis, guess, up);
      if (low >= 0 && high <= 0) {
        if (low == 0) return Even(down, guess);
        if (high == 0) return Even(guess, up);
        return guess + 0.0;
      }
    }
  }
  // Else the largest double at most the value, by bisection on the order of
  // the doubles: 64 steps at most, nearly all decided by the filter.
  std::uint64_t low = OrderedBits(lo), high = OrderedBits(hi);
  if (CompareCoordinate(c, axis, hi) >= 0) low = high;
  while (low < high) {
    const std::uint64_t mid = low + (high - low + 1) / 2;
    if (CompareCoordinate(c, axis, FromOrderedBits(mid)) >= 0) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  const double below = FromOrderedBits(low);
  if (CompareCoordinate(c, axis, below) == 0) return below + 0.0;
  const double above = FromOrderedBits(low + 1);
  const int s = CompareMidpoint(c, axis, below, above);
  if (s < 0) return below + 0.0;
  if (s > 0) return above + 0.0;
  return Even(below, above);
}

// The grid point of `decimals` nearest the crossing's coordinate (ties to
// even, or up: the grid point whose half-open cell holds it), given the
// nearest double to it; `exact` is cleared when it is not the coordinate
// itself.
inline double NearestOnGrid(const Crossing& c, int axis, double nearest, int decimals, bool& exact,
                            bool tiesUp = false) {
  const ScaledInteger first = ScaleExactly(nearest, decimals);
  constexpr Int128 kExactHalves = Int128{1} << 51;
  if (!first.fits || first.value <= -kExactHalves || first.value >= kExactHalves) {
    // The grid is as fine as the doubles here: the nearest double is on it.
    const double snapped = UnscaleToDouble(first.value, decimals);
    if (snapped != nearest) exact = false;
    return first.fits ? snapped : nearest;
  }
  const double scale = static_cast<double>(kPowersOfTen[decimals]);
  // The sign of value * scale - m, with m a half-integer (exact in doubles).
  auto compare = [&](double m) {
    const auto h = HomogeneousCrossing(c, BoundedLeaf{});
    int s = FilteredSign(h[axis] * Bounded{scale, 0} - Bounded{m, 0} * h[2]);
    if (s == 2) {
      const auto e = HomogeneousCrossing(c, ExactLeaf{});
      s = ExactSign<4>(e[axis] * Exactly(scale) - Exactly(m) * e[2]);
    }
    return s * c.wSign;
  };
  auto n = static_cast<std::int64_t>(first.value);
  for (;;) {
    const int lower = compare(static_cast<double>(n) - 0.5);
    const int upper = compare(static_cast<double>(n) + 0.5);
    if (lower < 0) {
      --n;
    } else if (upper > 0) {
      ++n;
    } else {
      if (tiesUp) {
        if (upper == 0) ++n;
      } else {
        if (lower == 0 && (n & 1) != 0) --n;
        if (upper == 0 && (n & 1) != 0) ++n;
      }
      break;
    }
  }
  const double snapped = UnscaleToDouble(n, decimals);
  if (CompareCoordinate(c, axis, snapped) != 0) exact = false;
  return snapped;
}

}  // namespace geometry::detail
