// Rounding a double to 0 to 15 decimals exactly on its decimal value. Internal
// to the joining.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "geometry/bit_cast.h"
#include "geometry/detail/chars.h"

namespace geometry::detail {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// x * 10^decimals rounded to an integer, ties to even, computed on the exact
// value: x is m * 2^k with an integer m of at most 53 bits, so m * 10^15 fits
// in 103 bits and one shift gives the quotient and the remainder. `fits` is
// false when the integer itself would not fit in 127 bits (|x| above about
// 10^23 with many decimals), which only whole numbers reach: they round to
// themselves.
struct ScaledInteger {
  Int128 value = 0;
  bool fits = true;
};

inline constexpr std::int64_t kPowersOfTen[] = {1,
                                                10,
                                                100,
                                                1000,
                                                10000,
                                                100000,
                                                1000000,
                                                10000000,
                                                100000000,
                                                1000000000,
                                                10000000000,
                                                100000000000,
                                                1000000000000,
                                                10000000000000,
                                                100000000000000,
                                                1000000000000000};

inline ScaledInteger ScaleExactly(double x, int decimals) {
  const std::uint64_t bits = BitCast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = exponentField == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
  const int k = exponentField == 0 ? -1074 : exponentField - 1075;
  const Int128 product = static_cast<Int128>(m) * kPowersOfTen[decimals];  // < 2^103
  ScaledInteger result;
  if (product == 0) return result;
  if (k >= 0) {
    // A whole number: its scaled value is the product shifted left, if it fits.
    const auto hi = static_cast<std::uint64_t>(product >> 64);
    const int width =
        hi != 0 ? 64 + std::bit_width(hi) : std::bit_width(static_cast<std::uint64_t>(product));
    if (width + k > 126) {
      result.fits = false;
      return result;
    }
    result.value = product << k;
  } else if (-k >= 110) {
    // Below 2^103 / 2^110 < 1/2: rounds to zero.
    result.value = 0;
  } else {
    const int shift = -k;
    const Int128 quotient = product >> shift;
    const Int128 remainder = product - (quotient << shift);
    const Int128 half = Int128{1} << (shift - 1);
    Int128 rounded = quotient;
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++rounded;
    result.value = rounded;
  }
  if (negative) result.value = -result.value;
  return result;
}

// x * 10^decimals rounded to an integer as ScaleExactly does, in doubles:
// the product p and its error e (p + e is exact) decide it, since p - r is
// exact for the integer r nearest p, and e can only move a tie. Gives false
// when |p| is 2^52 or more, where an integer is no longer a double's unit.
inline bool ScaleExactlyInDoubles(double x, int decimals, std::int64_t& value, double& rounded) {
  const double scale = static_cast<double>(kPowersOfTen[decimals]);
  const double p = x * scale;
  if (!(std::abs(p) < 4503599627370496.0)) return false;
  const double e = std::fma(x, scale, -p);
  double r = std::nearbyint(p);
  const double a = p - r;
  if (a == 0.5 && e > 0) r += 1;
  if (a == -0.5 && e < 0) r -= 1;
  value = static_cast<std::int64_t>(r);
  rounded = r / scale + 0.0;
  return true;
}

// The double nearest to value / 10^decimals.
inline double UnscaleToDouble(Int128 value, int decimals) {
  constexpr Int128 kExact = Int128{1} << 53;
  if (value > -kExact && value < kExact) {
    // Both operands are exact, so the one division rounds correctly.
    return static_cast<double>(static_cast<std::int64_t>(value)) /
               static_cast<double>(kPowersOfTen[decimals]) +
           0.0;
  }
  // Too many digits for one exact division: let the decimal reader round.
  std::string text;
  const bool negative = value < 0;
  Int128 magnitude = negative ? -value : value;
  while (magnitude != 0) {
    text.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) text.push_back('-');
  text = std::string(text.rbegin(), text.rend()) + "e-" + std::to_string(decimals);
  double result = 0;
  chars::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

}  // namespace geometry::detail
