// The tolerance's distance tests, exact on every finite input: whether two
// points are within a distance, whether a height lies within a disc's reach,
// and which of two discs reaches further at a height. Internal to the joining.
//
// Contract: every function takes finite doubles (the distance >= 0) and gives
// the answer of exact real arithmetic on their values, whatever their
// magnitudes: squares that would overflow or underflow in doubles, subnormal
// values and values of mixed magnitudes included. A rounded test decides all
// but near ties; those are decided by an exact sum of products.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "geometry/bit_cast.h"

namespace geometry::detail {

// An exact sum of terms, each a small integer times a product of at most
// `Degree` doubles, held as one fixed-point integer wide enough for any such
// product (a double is m * 2^k with m < 2^53 and -1074 <= k <= 971), in two's
// complement. Only its sign is read.
template <int Degree>
class ExactSum {
 public:
  void Add(int coefficient, std::initializer_list<double> factors) {
    Add(coefficient, std::span<const double>(factors.begin(), factors.size()));
  }

  // The same for a product built at run time (at most Degree factors).
  void Add(int coefficient, std::span<const double> factors) {
    if (coefficient == 0) return;
    std::uint64_t product[kProductWords + 1] = {1};
    int exponent = 0;
    bool negative = coefficient < 0;
    for (const double f : factors) {
      if (f == 0) return;
      const std::uint64_t bits = BitCast<std::uint64_t>(f);
      negative ^= (bits >> 63) != 0;
      const int field = static_cast<int>((bits >> 52) & 0x7FF);
      const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
      multiply(product, field == 0 ? fraction : fraction | (std::uint64_t{1} << 52));
      exponent += field == 0 ? -1074 : field - 1075;
    }
    multiply(product, static_cast<std::uint64_t>(coefficient < 0 ? -coefficient : coefficient));
    const int shift = exponent - kLowestExponent;  // >= 0 by the width chosen
    const std::size_t word = static_cast<std::size_t>(shift / 64);
    const int bit = shift % 64;
    std::uint64_t shifted[kProductWords + 2] = {};
    for (std::size_t i = 0; i <= kProductWords; ++i) {
      shifted[i] |= product[i] << bit;
      if (bit != 0) shifted[i + 1] = product[i] >> (64 - bit);
    }
    negative ? subtract(shifted, word) : add(shifted, word);
  }

  // -1, 0 or 1.
  int Sign() const {
    if (static_cast<std::int64_t>(words_[kWords - 1]) < 0) return -1;
    for (std::size_t i = kWords; i-- > 0;) {
      if (words_[i] != 0) return 1;
    }
    return 0;
  }

 private:
  // Products of Degree doubles lie in [2^(-1074 * Degree), 2^(1024 * Degree));
  // 64 bits above that hold the coefficients, the count of terms and the sign.
  static constexpr int kLowestExponent = -1074 * Degree;
  static constexpr std::size_t kWords = static_cast<std::size_t>((2098 * Degree + 64) / 64 + 1);
  static constexpr std::size_t kProductWords = static_cast<std::size_t>(Degree);  // 53 bits each

  static void multiply(std::uint64_t (&product)[kProductWords + 1], std::uint64_t factor) {
    __extension__ typedef unsigned __int128 Wide;
    std::uint64_t carry = 0;
    for (std::uint64_t& word : product) {
      const Wide p = static_cast<Wide>(word) * factor + carry;
      word = static_cast<std::uint64_t>(p);
      carry = static_cast<std::uint64_t>(p >> 64);
    }
  }

  void add(const std::uint64_t (&value)[kProductWords + 2], std::size_t at) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; at + i < kWords && (i < kProductWords + 2 || carry != 0); ++i) {
      const std::uint64_t v = i < kProductWords + 2 ? value[i] : 0;
      const std::uint64_t sum = words_[at + i] + v;
      const std::uint64_t next = (sum < v) + ((sum + carry) < sum);
      words_[at + i] = sum + carry;
      carry = next;
    }
  }

  void subtract(const std::uint64_t (&value)[kProductWords + 2], std::size_t at) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; at + i < kWords && (i < kProductWords + 2 || borrow != 0); ++i) {
      const std::uint64_t v = i < kProductWords + 2 ? value[i] : 0;
      const std::uint64_t w = words_[at + i];
      const std::uint64_t difference = w - v;
      const std::uint64_t next = (w < v) + (difference < borrow);
      words_[at + i] = difference - borrow;
      borrow = next;
    }
  }

  std::uint64_t words_[kWords] = {};
};

// Whether the distance of (ax, ay) and (bx, by) is at most d.
inline bool WithinDistance(double ax, double ay, double bx, double by, double d) {
  // In doubles the relative error stays below 1e-15 while d^2 is well inside
  // the normal range: differences that overflow give infinity, which is far,
  // and squares that underflow err by less than 2^-1074.
  const double limit = d * d;
  if (limit >= 0x1p-900 && limit <= 0x1p1000) {
    const double dx = ax - bx, dy = ay - by;
    const double squared = dx * dx + dy * dy;
    if (squared < limit * (1 - 1e-9)) return true;
    if (squared > limit * (1 + 1e-9)) return false;
  }
  ExactSum<2> sum;  // (ax - bx)^2 + (ay - by)^2 - d^2
  sum.Add(1, {ax, ax});
  sum.Add(-2, {ax, bx});
  sum.Add(1, {bx, bx});
  sum.Add(1, {ay, ay});
  sum.Add(-2, {ay, by});
  sum.Add(1, {by, by});
  sum.Add(-1, {d, d});
  return sum.Sign() <= 0;
}

// Below, a disc of radius d around a centre (u, v) "reaches" at height w when
// |w - v| <= d, as far as u + sqrt(d^2 - (w - v)^2) along u.

// Whether the disc around height v reaches height w.
inline bool ReachesHeight(double v, double w, double d) {
  const double t = std::abs(w - v);  // within one rounding, or infinite when far
  if (t <= d * (1 - 0x1p-50)) return true;
  if (t >= d * (1 + 0x1p-50)) return false;
  ExactSum<2> sum;  // d^2 - (w - v)^2
  sum.Add(1, {d, d});
  sum.Add(-1, {w, w});
  sum.Add(2, {w, v});
  sum.Add(-1, {v, v});
  return sum.Sign() >= 0;
}

// Whether the disc around (u1, v1) reaches further along u at height w than
// the disc around (u2, v2), both of radius d and both reaching w: true when
// it reaches further, false when less far, either when equally far.
inline bool ReachesFurther(double u1, double v1, double u2, double v2, double w, double d) {
  // In doubles: sqrt(d^2 - t^2) as sqrt((d - t)(d + t)) errs by at most
  // 2^-24 d (the root of an error of 16 ulps of d^2), the sums by their ulps.
  if (d >= 0x1p-500 && d <= 0x1p500) {
    auto reach = [&](double u, double v) {
      const double t = std::abs(w - v);
      return u + std::sqrt(std::fmax(0.0, (d - t) * (d + t)));
    };
    const double g1 = reach(u1, v1), g2 = reach(u2, v2);
    const double error = 0x1p-22 * d + 0x1p-50 * (std::abs(g1) + std::abs(g2));
    if (std::isfinite(g1) && std::isfinite(g2) && std::isfinite(error)) {
      if (g1 - g2 > error) return true;
      if (g2 - g1 > error) return false;
    }
    // Nearly as far: the difference as (u1 - u2) + (P1 - P2) / (r1 + r2),
    // with r = sqrt(P) and P1 - P2 = (v1 - v2)(2w - v1 - v2), errs relatively
    // to its parts while both roots are at least 2^-10 d (then within 2^-29
    // of theirs); 2w - v1 - v2 errs by ulps of d, which (v1 - v2) / (r1 + r2)
    // scales by at most 2^9.
    auto root = [&](double v) {
      const double t = std::abs(w - v);
      return std::sqrt(std::fmax(0.0, (d - t) * (d + t)));
    };
    const double r1 = root(v1), r2 = root(v2);
    if (std::fmin(r1, r2) >= 0x1p-10 * d) {
      const double du = u1 - u2, dv = v1 - v2;
      const double part = dv * ((w - v1) + (w - v2)) / (r1 + r2);
      const double difference = du + part;
      const double bound = 0x1p-51 * (std::abs(du) + std::abs(difference)) +
                           0x1p-40 * std::abs(dv) + 0x1p-25 * std::abs(part) + 0x1p-1000;
      if (std::isfinite(difference) && std::isfinite(bound)) {
        if (difference > bound) return true;
        if (-difference > bound) return false;
      }
    }
  }
  // Exactly, with L the centre of smaller u and R the other, D = R.u - L.u >=
  // 0 and P = d^2 - (w - v)^2 per disc: R reaches as far as L when
  // D + sqrt(P_R) >= sqrt(P_L). That holds when P_R >= P_L; else, squared,
  // when 2 D sqrt(P_R) >= E = P_L - P_R - D^2, so when E <= 0 or, squared
  // again, when 4 D^2 P_R >= E^2.
  const bool firstIsRight = u1 >= u2;
  const double lu = firstIsRight ? u2 : u1, lv = firstIsRight ? v2 : v1;
  const double ru = firstIsRight ? u1 : u2, rv = firstIsRight ? v1 : v2;
  struct Term {
    int c;
    double a, b;
  };
  auto rightReachesAsFar = [&] {
    {
      ExactSum<2> sum;  // P_R - P_L = (w - lv)^2 - (w - rv)^2; the w^2 cancel
      sum.Add(-2, {w, lv});
      sum.Add(1, {lv, lv});
      sum.Add(2, {w, rv});
      sum.Add(-1, {rv, rv});
      if (sum.Sign() >= 0) return true;
    }
    // E = (w - rv)^2 - (w - lv)^2 - (ru - lu)^2
    const Term e[] = {{-2, w, rv},  {1, rv, rv}, {2, w, lv},  {-1, lv, lv},
                      {-1, ru, ru}, {2, ru, lu}, {-1, lu, lu}};
    {
      ExactSum<2> sum;
      for (const Term& t : e) sum.Add(t.c, {t.a, t.b});
      if (sum.Sign() <= 0) return true;
    }
    const Term gap[] = {{1, ru, ru}, {-2, ru, lu}, {1, lu, lu}};          // D^2
    const Term pr[] = {{1, d, d}, {-1, w, w}, {2, w, rv}, {-1, rv, rv}};  // P_R
    ExactSum<4> sum;                                                      // 4 D^2 P_R - E^2
    for (const Term& g : gap) {
      for (const Term& p : pr) sum.Add(4 * g.c * p.c, {g.a, g.b, p.a, p.b});
    }
    for (const Term& x : e) {
      for (const Term& y : e) sum.Add(-x.c * y.c, {x.a, x.b, y.a, y.b});
    }
    return sum.Sign() >= 0;
  };
  // Ties may go either way, so "R as far as L" answers for R and its negation
  // for L.
  return firstIsRight == rightReachesAsFar();
}

}  // namespace geometry::detail
