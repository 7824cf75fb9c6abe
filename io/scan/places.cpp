/*
 * Turns byte offsets and raw input bytes into text for error messages. FailAt puts the place from
 * LineAndColumn into an InputError, while Quoted wraps what Printable makes of a token, and
 * Printable asks PrintableUtf8At about bytes from 0x80 up. Nothing is kept between calls, so a
 * place costs a scan from the start of the text.
 */
#include "io/scan/places.h"

#include <algorithm>

#include "io/scan/input_error.h"

namespace io::scan {

// An offset past the end counts as the end. In "ab\ncd", offset 4 has one newline before it, at 2,
// so the result is "2:2".
std::string LineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return std::to_string(line) + ":" + std::to_string(column);
}

// `offset` must be counted in this same `text`, for instance after a byte order mark was removed
// from both.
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
    // Without the cast a signed char from 0x80 up would give a negative index.
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

std::size_t PrintableUtf8At(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned lead = byte(0);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: for C3 9F it is 0x1F, leaving 3, and the next
  // byte makes that 0xDF.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Two-byte forms need no check, as leads C0 and C1 were refused above.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool control = code < 0xA0 || code == 0x2028 || code == 0x2029 ||
                       (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
                       code == 0x200E || code == 0x200F || code == 0x61C;
  if (overlong || surrogate || control || code > 0x10FFFF) return 0;
  return length;
}

std::string Printable(std::string_view token) {
  constexpr std::size_t kMostBytes = 40;
  std::string quoted;
  std::size_t at = 0;
  for (; at < token.size() && at < kMostBytes;) {
    const auto byte = static_cast<unsigned char>(token[at]);
    // A backslash is escaped too, so "\x" in the result always begins an escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      quoted.push_back(token[at++]);
    } else if (const std::size_t length = byte >= 0x80 ? PrintableUtf8At(token, at) : 0) {
      // A character is never cut in two.
      quoted.append(token, at, length);
      at += length;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted.push_back(kHex[byte >> 4]);
      quoted.push_back(kHex[byte & 15]);
      ++at;
    }
  }
  if (at < token.size()) quoted += "...";
  return quoted;
}

}  // namespace io::scan
