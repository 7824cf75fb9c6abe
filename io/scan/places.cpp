#include "io/scan/places.h"

#include <algorithm>

#include "io/scan/input_error.h"

namespace io::scan {

std::string LineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return std::to_string(line) + ":" + std::to_string(column);
}

void FailAt(const std::string& name, std::string_view text, std::size_t offset,
            const std::string& message) {
  throw InputError(name + ":" + LineAndColumn(text, offset) + ": " + message);
}

std::string Quoted(std::string_view token) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely about "'" + text.
  std::string quoted(1, '\'');
  quoted += Printable(token);
  quoted += '\'';
  return quoted;
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const char c : bytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

std::string Printable(std::string_view token) {
  constexpr std::size_t kMostBytes = 40;
  const bool cut = token.size() > kMostBytes;
  if (cut) token = token.substr(0, kMostBytes);
  std::string quoted;
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      quoted.push_back(c);
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted.push_back(kHex[byte >> 4]);
      quoted.push_back(kHex[byte & 15]);
    }
  }
  if (cut) quoted += "...";
  return quoted;
}

}  // namespace io::scan
