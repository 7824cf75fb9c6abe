// Places in the input for messages: worked out from a byte offset only when
// there is an error to report, and tokens quoted safely so that a message
// never carries a huge field or a control byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace io::scan {

// The text without a UTF-8 byte order mark, which editors hide and some
// programs write first; offsets and columns then count from after it.
inline std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// "LINE:COLUMN" (both from 1, the column in bytes) of a byte offset.
std::string LineAndColumn(std::string_view text, std::size_t offset);

// An InputError "NAME:LINE:COLUMN: message" at byte `offset` of `text`.
[[noreturn]] void FailAt(const std::string& name, std::string_view text, std::size_t offset,
                         const std::string& message);

// A token of the input for a message: quoted, at most about 40 bytes (then
// "..."), printable ASCII and valid UTF-8 characters as they are (a street's
// "Straße"), and every other byte written as \xNN (a NUL, a control or a
// byte that is not UTF-8), so that neither a huge field nor a control byte
// spoils the message.
std::string Quoted(std::string_view token);
// The same without the quotes, for a number named in a message.
std::string Printable(std::string_view token);

// The length of the printable UTF-8 character that begins at `at` (2 to 4
// bytes: not a C1 control, a line or paragraph separator or a bidirectional
// control, which would disturb a terminal), 0 where none does.
std::size_t PrintableUtf8At(std::string_view text, std::size_t at);

// Bytes as upper-case hexadecimal text, two digits a byte, as GIS tools give
// a binary value where a field holds text.
std::string HexOf(std::string_view bytes);

}  // namespace io::scan
