// What the WebAssembly build's standard library (emscripten's libc++) lacks
// of C++20 and the sources use: std::bit_cast, and std::to_chars and
// std::from_chars for floating point. Force-included into every file of that
// build (preset wasm), never into a native one.
//
// to_chars gives the shortest text that reads back as the same value, the
// digits closest to it among those of that length, in fixed or scientific
// notation, as the standard specifies and the native build writes: the
// shortest length is found by printing with more and more digits (musl's
// printf rounds exactly) and reading back (musl's strtod rounds exactly).
// Where a power of two has a narrower interval below it, the correctly
// rounded digits of a length may miss it while their neighbour on the other
// side hits it, so the neighbour is tried too.
#pragma once

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#ifndef __cpp_lib_bit_cast
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

namespace polyjoin_compat {

template <typename T>
T ReadBack(const char* text) {
  if constexpr (std::is_same_v<T, float>) {
    return std::strtof(text, nullptr);
  } else {
    return std::strtod(text, nullptr);
  }
}

// Adds `step` (+1 or -1) to the last of `digits` decimal digits, with carry;
// false when the length would change.
inline bool StepDigits(char* digits, int count, int step) {
  for (int i = count - 1; i >= 0; --i) {
    const int d = digits[i] - '0' + step;
    if (d >= 0 && d <= 9) {
      digits[i] = static_cast<char>('0' + d);
      return i > 0 || d != 0;
    }
    digits[i] = step > 0 ? '0' : '9';
  }
  return false;
}

// The shortest digits of a finite, non-zero |value| and the decimal exponent
// of the first one: value = 0.d1 d2 ... * 10^(exponent + 1).
template <typename T>
int ShortestDigits(T value, char* digits, int& exponent) {
  constexpr int kMost = std::is_same_v<T, float> ? 9 : 17;
  char text[48];
  for (int count = 1; count <= kMost; ++count) {
    std::snprintf(text, sizeof text, "%.*e", count - 1, static_cast<double>(value));
    // "d.ddde+XX": gather the digits and the exponent.
    int n = 0;
    const char* p = text;
    for (; *p != 'e'; ++p) {
      if (*p >= '0' && *p <= '9') digits[n++] = *p;
    }
    exponent = std::atoi(p + 1);
    const auto rebuilt = [&](const char* ds) {
      std::string s(ds, static_cast<std::size_t>(count));
      s += "e" + std::to_string(exponent - count + 1);
      return ReadBack<T>(s.c_str());
    };
    const T back = rebuilt(digits);
    if (back == value) return count;
    char other[24];
    std::memcpy(other, digits, static_cast<std::size_t>(count));
    if (StepDigits(other, count, back < value ? 1 : -1) && rebuilt(other) == value) {
      std::memcpy(digits, other, static_cast<std::size_t>(count));
      return count;
    }
  }
  return kMost;  // not reached: kMost digits always read back
}

template <typename T>
std::to_chars_result ShortestChars(char* first, char* last, T value, std::chars_format format) {
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value != value) {
    out = "nan";
  } else if (value == 0 || value - value != 0) {
    out += value == 0 ? "0" : "inf";
    if (value == 0 && format == std::chars_format::scientific) out += "e+00";
  } else {
    char digits[24];
    int exponent = 0;
    const int count = ShortestDigits(value < 0 ? -value : value, digits, exponent);
    std::string scientific(1, digits[0]);
    if (count > 1) scientific += "." + std::string(digits + 1, static_cast<std::size_t>(count - 1));
    char tail[8];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    scientific += tail;
    std::string fixed;
    if (exponent >= count - 1) {
      fixed = std::string(digits, static_cast<std::size_t>(count)) +
              std::string(static_cast<std::size_t>(exponent - count + 1), '0');
    } else if (exponent >= 0) {
      fixed = std::string(digits, static_cast<std::size_t>(exponent + 1)) + "." +
              std::string(digits + exponent + 1, static_cast<std::size_t>(count - exponent - 1));
    } else {
      fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
              std::string(digits, static_cast<std::size_t>(count));
    }
    const bool useFixed =
        format == std::chars_format::fixed ||
        (format != std::chars_format::scientific && fixed.size() <= scientific.size());
    out += useFixed ? fixed : scientific;
  }
  if (out.size() > static_cast<std::size_t>(last - first)) {
    return {last, std::errc::value_too_large};
  }
  std::memcpy(first, out.data(), out.size());
  return {first + out.size(), std::errc()};
}

}  // namespace polyjoin_compat

namespace std {
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format) {
  return polyjoin_compat::ShortestChars(first, last, value, format);
}
inline to_chars_result to_chars(char* first, char* last, float value, chars_format format) {
  return polyjoin_compat::ShortestChars(first, last, value, format);
}
inline to_chars_result to_chars(char* first, char* last, double value) {
  return polyjoin_compat::ShortestChars(first, last, value, chars_format{});
}
// Reads a decimal number: the sources give it only well-formed text of
// their own making ("123e-4").
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
  const std::string text(first, last);
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return {first, errc::invalid_argument};
  value = read;
  return {first + (end - text.c_str()), errc()};
}
}  // namespace std
