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

// "00" to "99": two digits a step, and 64-bit division (slow in WebAssembly)
// only once per eight digits.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes n in decimal ending at `end`; returns where the digits start.
char* WriteUnsignedBackwards(char* end, std::uint64_t n) {
  while (n >= 100000000) {
    auto chunk = static_cast<std::uint32_t>(n % 100000000);
    n /= 100000000;
    for (int pair = 0; pair < 4; ++pair, chunk /= 100) {
      end -= 2;
      std::memcpy(end, kDigitPairs + 2 * (chunk % 100), 2);
    }
  }
  auto rest = static_cast<std::uint32_t>(n);
  for (; rest >= 100; rest /= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (rest % 100), 2);
  }
  if (rest >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * rest, 2);
  } else {
    *--end = static_cast<char>('0' + rest);
  }
  return end;
}

// Copies a few characters: a loop beats a call of memcpy at these lengths.
char* CopyShort(char* out, const char* from, int count) {
  for (int i = 0; i < count; ++i) out[i] = from[i];
  return out + count;
}

// A whole number of fixed notation, every digit of the exact value: the
// shortest digits padded with zeros may differ from it once the type's
// integers are no longer all representable (above 2^53 for a double).
template <typename T>
char* WriteWholeNumber(char* out, char* last, T magnitude) {
  if (magnitude < static_cast<T>(18446744073709551616.0)) {  // 2^64, exact in both types
    char buffer[20];
    const char* digits =
        WriteUnsignedBackwards(buffer + sizeof buffer, static_cast<std::uint64_t>(magnitude));
    const int count = static_cast<int>(buffer + sizeof buffer - digits);
    return count > last - out ? nullptr : CopyShort(out, digits, count);
  }
  // Up to 309 digits, which this build's printf writes exactly.
  char digits[320];
  const int count = std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(magnitude));
  if (count < 0 || count > last - out) return nullptr;
  std::memcpy(out, digits, static_cast<std::size_t>(count));
  return out + count;
}

// Writes the text of a finite, non-zero magnitude at `out`, or returns
// nullptr when it would pass `last`.
template <typename T>
char* WriteMagnitude(char* out, char* last, T magnitude, std::chars_format format) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  if (format == std::chars_format::fixed && decimal.exponent >= 0) {
    return WriteWholeNumber(out, last, magnitude);
  }
  char buffer[20];
  const char* digits = WriteUnsignedBackwards(buffer + sizeof buffer, decimal.significand);
  const int count = static_cast<int>(buffer + sizeof buffer - digits);
  // magnitude = 0.d1 d2 ... dcount * 10^point
  const int point = decimal.exponent + count;
  if (format == std::chars_format::scientific) {
    const int exponent = point - 1;
    const int shown = exponent < 0 ? -exponent : exponent;
    const int length = count + (count > 1 ? 1 : 0) + (shown >= 100 ? 5 : 4);
    if (length > last - out) return nullptr;
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = CopyShort(out, digits + 1, count - 1);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (shown >= 100) *out++ = static_cast<char>('0' + shown / 100);
    return CopyShort(out, kDigitPairs + 2 * (shown % 100), 2);
  }
  if (point > 0) {  // ddd.ddd
    if (count + 1 > last - out) return nullptr;
    out = CopyShort(out, digits, point);
    *out++ = '.';
    return CopyShort(out, digits + point, count - point);
  }
  // 0.000ddd: up to 323 zeros, for a double's smallest subnormal.
  if (2 - point + count > last - out) return nullptr;
  *out++ = '0';
  *out++ = '.';
  std::memset(out, '0', static_cast<std::size_t>(-point));
  return CopyShort(out + -point, digits, count);
}

template <typename T>
std::to_chars_result ShortestChars(char* first, char* last, T value, std::chars_format format) {
  if (format != std::chars_format::fixed && format != std::chars_format::scientific) {
    return {first, std::errc::invalid_argument};
  }
  char* out = first;
  if (std::signbit(value)) {
    if (out == last) return {last, std::errc::value_too_large};
    *out++ = '-';
  }
  const T magnitude = std::fabs(value);
  const char* word = nullptr;
  if (std::isnan(value)) {
    word = "nan";
  } else if (std::isinf(value)) {
    word = "inf";
  } else if (magnitude == 0) {
    word = format == std::chars_format::scientific ? "0e+00" : "0";
  } else {
    out = WriteMagnitude(out, last, magnitude, format);
    if (out == nullptr) return {last, std::errc::value_too_large};
    return {out, std::errc()};
  }
  const auto length = static_cast<int>(std::strlen(word));
  if (length > last - out) return {last, std::errc::value_too_large};
  return {CopyShort(out, word, length), std::errc()};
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
