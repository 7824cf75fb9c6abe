#include "geometry/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "geometry/detail/chars.h"

namespace geometry {
namespace {

// Appends the shortest text that reads back as `value`.
template <typename T>
void AppendShortestText(std::string& out, T value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {  // both zeros, so that -0 never shows a sign
    out += '0';
    return;
  }
  // The bounds compare the exact value, so a float just under 1e-4 is small.
  const double magnitude = std::fabs(static_cast<double>(value));
  const auto format = magnitude >= 1e-4 && magnitude < 1e16 ? std::chars_format::fixed
                                                            : std::chars_format::scientific;
  // 64 characters hold any shortest float or double text in either notation.
  char buffer[64];
  const auto result = detail::chars::to_chars(buffer, buffer + sizeof buffer, value, format);
  out.append(buffer, result.ptr);
}

}  // namespace

void AppendNumberText(std::string& out, double value) {
  AppendShortestText(out, value);
}
std::string NumberText(float value) {
  std::string text;
  AppendShortestText(text, value);
  return text;
}
std::string NumberText(double value) {
  std::string text;
  AppendShortestText(text, value);
  return text;
}
std::string NumberText(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace geometry
