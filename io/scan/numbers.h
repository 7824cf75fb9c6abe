// Numbers read from text, the same way by every reader: the missing value,
// the optional leading '+', and which values a Z or M may take.
#pragma once

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <system_error>

namespace io::scan {

// A Z or M that the input did not give.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Reads the number at the start of [first, last) into `value` and returns its
// length, 0 when there is none. One leading '+' is taken, as exported data
// often has it, but only before a digit or a point ("+-1" is no number).
// "nan" and "inf" are numbers here; callers decide whether they may be.
inline std::size_t ParseNumber(const char* first, const char* last, double& value) {
  const char* start = first;
  if (first != last && *first == '+') {
    ++first;
    if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return 0;
  }
  const auto result = fast_float::from_chars(first, last, value);
  if (result.ec != std::errc() || result.ptr == first) return 0;
  return static_cast<std::size_t>(result.ptr - start);
}

// Whether all of `text` is one number, and which.
inline bool IsWholeNumber(std::string_view text, double& value) {
  return !text.empty() && ParseNumber(text.data(), text.data() + text.size(), value) == text.size();
}

// Z and M may be NaN, the missing value that GEOS and JTS write; no
// coordinate may be infinite.
inline bool IsValidZOrM(double value) {
  return !std::isinf(value);
}

}  // namespace io::scan
