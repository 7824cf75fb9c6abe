#include "geometry/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace geometry {
namespace {

// Writes a finite, non-zero value as the shortest text that reads back as it.
template <typename T>
std::string ShortestText(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";  // both zeros, so that -0 never shows a sign
  // The bounds compare the exact value, so a float just under 1e-4 is small.
  const double magnitude = std::fabs(static_cast<double>(value));
  const auto format = magnitude >= 1e-4 && magnitude < 1e16 ? std::chars_format::fixed
                                                            : std::chars_format::scientific;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  // 64 characters hold any shortest float or double text in either notation.
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string NumberText(float value) {
  return ShortestText(value);
}
std::string NumberText(double value) {
  return ShortestText(value);
}
std::string NumberText(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace geometry
