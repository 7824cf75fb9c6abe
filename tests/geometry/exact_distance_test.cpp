#include "geometry/detail/exact_distance.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

namespace {

using geometry::detail::ReachesFurther;
using geometry::detail::ReachesHeight;
using geometry::detail::WithinDistance;

// Values at one scale 2^k: small integers times 2^k (so that exact ties are
// common), their neighbours one ulp away, and now and then a value of another
// magnitude altogether.
struct Scale {
  const char* name;
  int k;
};

constexpr Scale kScales[] = {
    {"unit", 0},           {"huge, squares overflow", 1000}, {"large", 500},
    {"tiny", -500},        {"squares underflow", -700},      {"subnormal", -1074},
    {"near the top", 1017}};

double Value(std::mt19937& random, int k) {
  double v = std::ldexp(static_cast<double>(static_cast<int>(random() % 41) - 20), k);
  switch (random() % 8) {
    case 0:
      return std::nextafter(v, 1e308);
    case 1:
      return std::nextafter(v, -1e308);
    case 2:
      return std::ldexp(static_cast<double>(random() % 7), (k > 0 ? -1 : 1) * 300);
    default:
      return v;
  }
}

mpq_class Q(double v) {
  return mpq_class(v);
}

// sqrt(p) between two rationals 2^-bits apart, relative to p's size.
std::pair<mpq_class, mpq_class> RootBounds(const mpq_class& p, int bits) {
  mpz_class scaled = p.get_num() * p.get_den();
  mpz_class unit = 1;
  unit <<= bits;
  scaled *= unit * unit;
  mpz_class root;
  mpz_sqrt(root.get_mpz_t(), scaled.get_mpz_t());
  const mpz_class den = p.get_den() * unit;
  return {mpq_class(root, den), mpq_class(root + 1, den)};
}

// Whether u1 + sqrt(p1) > u2 + sqrt(p2), or nothing when too close to tell.
std::optional<bool> Further(double u1, const mpq_class& p1, double u2, const mpq_class& p2) {
  for (int bits = 64; bits <= 8192; bits *= 2) {
    const auto [lo1, hi1] = RootBounds(p1, bits);
    const auto [lo2, hi2] = RootBounds(p2, bits);
    if (Q(u1) + lo1 > Q(u2) + hi2) return true;
    if (Q(u2) + lo2 > Q(u1) + hi1) return false;
  }
  return std::nullopt;
}

TEST(ExactDistance, AgreesWithRationalArithmeticAtEveryScale) {
  std::mt19937 random(5);
  for (const Scale& scale : kScales) {
    int decided = 0;
    for (int round = 0; round < 4000; ++round) {
      const int k = scale.k;
      const double ax = Value(random, k), ay = Value(random, k);
      double bx = Value(random, k), by = Value(random, k);
      double d = std::abs(Value(random, k));
      if (round % 4 == 0) {
        // A 3-4-5 right triangle, its hypotenuse d or one ulp either side.
        const double unit = std::ldexp(1.0, k + 2);
        bx = ax + 3 * unit;
        by = ay + 4 * unit;
        d = 5 * unit;
        if (round % 8 == 0) d = std::nextafter(d, round % 16 == 0 ? 0.0 : 1e308);
      }
      const std::string where = std::string(scale.name) + ", round " + std::to_string(round);
      const mpq_class d2 = Q(d) * Q(d);
      const mpq_class dx = Q(ax) - Q(bx), dy = Q(ay) - Q(by);
      ASSERT_EQ(WithinDistance(ax, ay, bx, by, d), dx * dx + dy * dy <= d2) << where;

      // Discs around a and b, at the height w.
      const double w = Value(random, k);
      const mpq_class ta = Q(w) - Q(ay), tb = Q(w) - Q(by);
      const bool aReaches = ta * ta <= d2, bReaches = tb * tb <= d2;
      ASSERT_EQ(ReachesHeight(ay, w, d), aReaches) << where;
      if (!aReaches || !bReaches) continue;
      const std::optional<bool> further = Further(ax, d2 - ta * ta, bx, d2 - tb * tb);
      if (!further) continue;  // equally far: either answer holds
      ++decided;
      ASSERT_EQ(ReachesFurther(ax, ay, bx, by, w, d), *further) << where;
      ASSERT_EQ(ReachesFurther(bx, by, ax, ay, w, d), !*further) << where;
    }
    EXPECT_GT(decided, 100) << scale.name;
  }
}

}  // namespace
