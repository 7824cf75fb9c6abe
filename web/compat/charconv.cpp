// The shortest digits come from fmt's Dragonbox (Debian's libfmt-dev, header
// only): the shortest decimal that reads back as the value and the closest
// to it, the same digits as the native library's Ryu. Laying them out in
// fixed or scientific notation is done here, as the native to_chars does.
#include "web/compat/charconv.h"

#define FMT_HEADER_ONLY
#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace web::compat {
namespace {

// Writes n in decimal at `out`, which has room for 20 characters; returns
// the end.
char* WriteUnsigned(char* out, std::uint64_t n) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// A whole number of fixed notation, every digit of the exact value: the
// shortest digits padded with zeros may differ from it once the type's
// integers are no longer all representable (above 2^53 for a double).
template <typename T>
char* WriteWholeNumber(char* out, char* limit, T magnitude) {
  if (magnitude < static_cast<T>(18446744073709551616.0)) {  // 2^64, exact in both types
    char digits[20];
    char* end = WriteUnsigned(digits, static_cast<std::uint64_t>(magnitude));
    if (end - digits > limit - out) return nullptr;
    std::memcpy(out, digits, static_cast<std::size_t>(end - digits));
    return out + (end - digits);
  }
  // Up to 309 digits, which this build's printf writes exactly.
  char digits[320];
  const int count = std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(magnitude));
  if (count < 0 || count > limit - out) return nullptr;
  std::memcpy(out, digits, static_cast<std::size_t>(count));
  return out + count;
}

template <typename T>
std::to_chars_result ShortestChars(char* first, char* last, T value, std::chars_format format) {
  if (format != std::chars_format::fixed && format != std::chars_format::scientific) {
    return {first, std::errc::invalid_argument};
  }
  // Room for any: fixed notation of a double's extremes takes up to 345
  // characters (a sign, "0.", 323 zeros and 17 digits).
  char text[400];
  char* out = text;
  if (std::signbit(value)) *out++ = '-';
  const T magnitude = std::fabs(value);
  if (std::isnan(value) || std::isinf(value)) {
    const char* word = std::isnan(value) ? "nan" : "inf";
    std::memcpy(out, word, 3);
    out += 3;
  } else if (magnitude == 0) {
    *out++ = '0';
    if (format == std::chars_format::scientific) {
      std::memcpy(out, "e+00", 4);
      out += 4;
    }
  } else {
    const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
    char digits[20];
    const int count = static_cast<int>(WriteUnsigned(digits, decimal.significand) - digits);
    // value = 0.d1 d2 ... dcount * 10^(point)
    const int point = decimal.exponent + count;
    if (format == std::chars_format::scientific) {
      *out++ = digits[0];
      if (count > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
        out += count - 1;
      }
      const int exponent = point - 1;
      *out++ = 'e';
      *out++ = exponent < 0 ? '-' : '+';
      const int shown = exponent < 0 ? -exponent : exponent;
      if (shown < 10) *out++ = '0';
      out = WriteUnsigned(out, static_cast<std::uint64_t>(shown));
    } else if (decimal.exponent >= 0) {
      out = WriteWholeNumber(out, text + sizeof text, magnitude);
      if (out == nullptr) return {last, std::errc::value_too_large};
    } else if (point > 0) {
      std::memcpy(out, digits, static_cast<std::size_t>(point));
      out += point;
      *out++ = '.';
      std::memcpy(out, digits + point, static_cast<std::size_t>(count - point));
      out += count - point;
    } else {
      // 0.000ddd: up to 324 zeros for a double's smallest subnormal.
      if (count - point + 2 > text + sizeof text - out) return {last, std::errc::value_too_large};
      *out++ = '0';
      *out++ = '.';
      std::memset(out, '0', static_cast<std::size_t>(-point));
      out += -point;
      std::memcpy(out, digits, static_cast<std::size_t>(count));
      out += count;
    }
  }
  const auto length = out - text;
  if (length > last - first) return {last, std::errc::value_too_large};
  std::memcpy(first, text, static_cast<std::size_t>(length));
  return {first + length, std::errc()};
}

}  // namespace

std::to_chars_result to_chars(char* first, char* last, double value, std::chars_format format) {
  return ShortestChars(first, last, value, format);
}
std::to_chars_result to_chars(char* first, char* last, float value, std::chars_format format) {
  return ShortestChars(first, last, value, format);
}

std::from_chars_result from_chars(const char* first, const char* last, double& value,
                                  std::chars_format format) {
  // The two libraries number their formats differently.
  fast_float::chars_format chosen = fast_float::chars_format::general;
  if (format == std::chars_format::fixed) chosen = fast_float::chars_format::fixed;
  if (format == std::chars_format::scientific) chosen = fast_float::chars_format::scientific;
  const auto result = fast_float::from_chars(first, last, value, chosen);
  return {result.ptr, result.ec};
}

}  // namespace web::compat
