// Reading numbers from input text, the same way in every reader.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

namespace cli::detail {

// Reads the number at the start of `text` into `value` and returns how many
// characters it took, 0 when there is none. One leading '+' is allowed, as
// exported data often has it.
inline std::size_t ParseNumberPrefix(std::string_view text, double& value) {
  const std::size_t sign = !text.empty() && text.front() == '+' ? 1 : 0;
  const char* first = text.data() + sign;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end == first) return 0;
  return static_cast<std::size_t>(end - text.data());
}

// The whole of `text` as a number, or nothing.
inline std::optional<double> ParseWholeNumber(std::string_view text) {
  double value = 0;
  if (text.empty() || ParseNumberPrefix(text, value) != text.size()) return std::nullopt;
  return value;
}

// Whether a value read from the input is a finite coordinate once stored as
// the 32-bit float every coordinate is.
inline bool IsFiniteCoordinate(double value) {
  return std::isfinite(static_cast<float>(value));
}

}  // namespace cli::detail
