#include "io/dxf/portable_math.h"

#include <cmath>
#include <cstdint>
#include <limits>

// The polynomials' coefficients and the splits of pi / 2 are fdlibm's, whose
// minimax fits on these intervals give the functions within an ulp. fdlibm:
// Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
// Developed at SunSoft, a Sun Microsystems, Inc. business. Permission to use,
// copy, modify, and distribute this software is freely granted, provided
// that this notice is preserved.
namespace io::dxf {
namespace {

// A value as the unevaluated sum hi + lo, |lo| at most half an ulp of hi.
struct DoubleDouble {
  double hi;
  double lo;
};

// The exact product a * b as hi + lo without a fused multiply-add: Dekker's
// product on Veltkamp's halves, each of which multiplies exactly.
DoubleDouble exactProduct(double a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double ca = kSplitter * a;
  const double aHi = ca - (ca - a);
  const double aLo = a - aHi;
  const double cb = kSplitter * b;
  const double bHi = cb - (cb - b);
  const double bLo = b - bHi;
  const double product = a * b;
  const double error = ((aHi * bHi - product) + aHi * bLo + aLo * bHi) + aLo * bLo;
  return {product, error};
}

// sin(x + y) for |x + y| <= pi / 4, y a correction far below x's ulp.
double kernelSin(double x, double y) {
  constexpr double kS1 = -1.66666666666666324348e-01;
  constexpr double kS2 = 8.33333333332248946124e-03;
  constexpr double kS3 = -1.98412698298579493134e-04;
  constexpr double kS4 = 2.75573137070700676789e-06;
  constexpr double kS5 = -2.50507602534068634195e-08;
  constexpr double kS6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double v = z * x;
  const double r = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)));
  return x - ((z * (0.5 * y - v * r) - y) - v * kS1);
}

// cos(x + y) likewise.
double kernelCos(double x, double y) {
  constexpr double kC1 = 4.16666666666666019037e-02;
  constexpr double kC2 = -1.38888888888741095749e-03;
  constexpr double kC3 = 2.48015872894767294178e-05;
  constexpr double kC4 = -2.75573143513906633035e-07;
  constexpr double kC5 = 2.08757232129817482790e-09;
  constexpr double kC6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
  const double ax = std::abs(x);
  if (ax < 0x1p-27) return 1;
  if (ax < 0.3) return 1 - (0.5 * z - (z * r - x * y));
  // 1 - z / 2 loses bits when z / 2 is large: take a short part q of it,
  // whose 1 - q is exact, and subtract the rest from that.
  const double q = ax > 0.78125 ? 0.28125 : std::ldexp(std::floor(std::ldexp(ax, 18)), -20);
  const double hz = 0.5 * z - q;
  const double a = 1 - q;
  return a - (hz - (z * r - x * y));
}

// cos and sin of hi + lo (|hi + lo| <= pi / 4) turned `quadrant` right angles.
CosSin turned(double hi, double lo, std::int64_t quadrant) {
  const double s = kernelSin(hi, lo);
  const double c = kernelCos(hi, lo);
  switch (quadrant & 3) {
    case 0:
      return {c, s};
    case 1:
      return {-s, c};
    case 2:
      return {-c, -s};
    default:
      return {s, -c};
  }
}

}  // namespace

CosSin CosSinOfRadians(double radians) {
  if (!std::isfinite(radians)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  constexpr double kQuarterTurn = 0x1.921fb54442d18p+0;  // pi / 2, rounded
  if (std::abs(radians) <= kQuarterTurn / 2) return turned(radians, 0, 0);
  // Far angles first lose whole turns, exactly, so that the quadrant count
  // below stays small; what rounding the turn brings is the angle's own.
  double x = radians;
  constexpr double kTurn = 0x1.921fb54442d18p+2;  // 2 pi, rounded
  constexpr double kFar = 0x1p20;
  if (std::abs(x) > kFar) x = std::fmod(x, kTurn);
  // x less n quarter turns, pi / 2 split into parts of 33 bits (and a tail),
  // whose products with n are exact: the first subtraction is exact too, the
  // second keeps its rounding error, and what remains is far below an ulp.
  constexpr double kInverseQuarter = 6.36619772367581382433e-01;
  constexpr double kPart1 = 1.57079632673412561417e+00;
  constexpr double kPart2 = 6.07710050630396597660e-11;
  constexpr double kPart3 = 2.02226624871116645580e-21;
  constexpr double kPart3Tail = 8.47842766036889956997e-32;
  const double n = std::nearbyint(x * kInverseQuarter);
  const double r = x - n * kPart1;
  const double b = -(n * kPart2);
  const double sum = r + b;
  const double bRounded = sum - r;
  const double error = (r - (sum - bRounded)) + (b - bRounded);
  const double tail = error - n * kPart3 - n * kPart3Tail;
  const double hi = sum + tail;
  const double lo = tail - (hi - sum);
  return turned(hi, lo, static_cast<std::int64_t>(n));
}

CosSin CosSinOfDegrees(double degrees) {
  if (!std::isfinite(degrees)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  // Whole turns off, then the nearest axis off: both subtractions are exact
  // (adding 360 to a negative angle would not be), and what is left is within
  // 45 degrees of the axis.
  const double turn = std::fmod(degrees, 360.0);
  const double quadrant = std::nearbyint(turn / 90);
  const double rest = turn - 90 * quadrant;
  const auto axis = static_cast<std::int64_t>(quadrant);
  if (rest == 0) {
    static constexpr CosSin kAxes[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return kAxes[axis & 3];
  }
  // rest * pi / 180 to twice a double's precision: pi / 180 as hi + lo.
  constexpr double kRadiansHi = 0.017453292519943295;
  constexpr double kRadiansLo = 2.9486522708701687e-19;
  const DoubleDouble product = exactProduct(rest, kRadiansHi);
  const double tail = product.lo + rest * kRadiansLo;
  const double hi = product.hi + tail;
  const double lo = tail - (hi - product.hi);
  return turned(hi, lo, axis);
}

double Atan(double x) {
  constexpr double kAtanHi[] = {4.63647609000806093515e-01, 7.85398163397448278999e-01,
                                9.82793723247329054082e-01, 1.57079632679489655800e+00};
  constexpr double kAtanLo[] = {2.26987774529616870924e-17, 3.06161699786838301793e-17,
                                1.39033110312309984516e-17, 6.12323399573676603587e-17};
  constexpr double kT[] = {
      3.33333333333329318027e-01,  -1.99999999998764832476e-01, 1.42857142725034663711e-01,
      -1.11111104054623557880e-01, 9.09088713343650656196e-02,  -7.69187620504482999495e-02,
      6.66107313738753120669e-02,  -5.83357013379057348645e-02, 4.97687799461593236017e-02,
      -3.65315727442169155270e-02, 1.62858201153657823623e-02};
  if (std::isnan(x)) return x;
  const double ax = std::abs(x);
  if (ax >= 0x1p66) return std::signbit(x) ? -kAtanHi[3] - kAtanLo[3] : kAtanHi[3] + kAtanLo[3];
  // Near 0.5, 1, 1.5 and beyond, atan(x) is atan of that point plus atan of
  // a small reduced argument, on which the polynomial is accurate.
  int id = -1;
  double a = x;
  if (ax < 0.4375) {
    if (ax < 0x1p-29) return x;
  } else if (ax < 0.6875) {
    id = 0;
    a = (2.0 * ax - 1.0) / (2.0 + ax);
  } else if (ax < 1.1875) {
    id = 1;
    a = (ax - 1.0) / (ax + 1.0);
  } else if (ax < 2.4375) {
    id = 2;
    a = (ax - 1.5) / (1.0 + 1.5 * ax);
  } else {
    id = 3;
    a = -1.0 / ax;
  }
  const double z = a * a;
  const double w = z * z;
  // The odd and the even terms apart, which keeps the evaluation short.
  const double s1 =
      z * (kT[0] + w * (kT[2] + w * (kT[4] + w * (kT[6] + w * (kT[8] + w * kT[10])))));
  const double s2 = w * (kT[1] + w * (kT[3] + w * (kT[5] + w * (kT[7] + w * kT[9]))));
  if (id < 0) return a - a * (s1 + s2);
  const double result = kAtanHi[id] - ((a * (s1 + s2) - kAtanLo[id]) - a);
  return std::signbit(x) ? -result : result;
}

double Atan2(double y, double x) {
  constexpr double kPi = 3.1415926535897931160e+00;
  constexpr double kPiLo = 1.2246467991473531772e-16;
  constexpr double kHalfPi = 1.5707963267948965580e+00;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const bool negativeX = std::signbit(x);
  const bool negativeY = std::signbit(y);
  if (y == 0) return negativeX ? (negativeY ? -kPi : kPi) : y;
  if (x == 0) return negativeY ? -kHalfPi : kHalfPi;
  if (std::isinf(x) && std::isinf(y)) {
    const double angle = negativeX ? 3 * kHalfPi / 2 : kHalfPi / 2;
    return negativeY ? -angle : angle;
  }
  // |y / x| may overflow to infinity or underflow to 0: atan takes both.
  const double z = Atan(std::abs(y / x));
  if (!negativeX) return negativeY ? -z : z;
  return negativeY ? (z - kPiLo) - kPi : kPi - (z - kPiLo);
}

namespace {

// Squares of values scaled by a power of 2 (exact) so that the largest is
// near 1: no square overflows, and none that matters underflows.
double scaledHypot(const double* values, int count) {
  double largest = 0;
  bool nan = false;
  for (int i = 0; i < count; ++i) {
    const double a = std::abs(values[i]);
    if (std::isinf(a)) return a;  // even beside a NaN, as in C
    nan = nan || std::isnan(a);
    if (a > largest) largest = a;
  }
  if (nan) return std::numeric_limits<double>::quiet_NaN();
  if (largest == 0) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const double a = std::ldexp(values[i], -exponent);
    sum += a * a;
  }
  return std::ldexp(std::sqrt(sum), exponent);
}

}  // namespace

double Hypot(double x, double y) {
  const double values[] = {x, y};
  return scaledHypot(values, 2);
}

double Hypot(double x, double y, double z) {
  const double values[] = {x, y, z};
  return scaledHypot(values, 3);
}

}  // namespace io::dxf
