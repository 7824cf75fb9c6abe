// The look every reader takes at its input's first bytes before anything
// else, so that an input it cannot read (a file of NUL bytes, a terabyte of
// them sparse on disk) is refused at its first byte that cannot begin the
// format, before the rest is split into pieces, copied or read at all. Each
// format's check (text::CheckBeginning, wkt::, dxf::) is the one its reader
// calls on its whole text; the tool calls the same on the first bytes of
// standard input as they come and of a large file before it starts itself
// again, so that neither reads the rest first.
//
// A check takes `head`, the input's first bytes, and `whole`, whether that is
// all of it. It returns true when the head can begin the format, false when
// it is too short to tell (blank so far, or a byte order mark or a token cut
// off), and throws the reader's InputError at the first byte that cannot.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace io::scan {

// `head` past a UTF-8 byte order mark, or nullopt while it may be one cut off.
std::optional<std::string_view> PastByteOrderMark(std::string_view head, bool whole);

// The token at `offset` of `text` for a message: up to the first byte for
// which ends(byte) holds (the byte itself when it does), and never read further than a
// message shows of it (Quoted), so that a token of a terabyte costs nothing.
// Nullopt when the text stops before that and is not whole.
template <typename Ends>
std::optional<std::string_view> TokenAt(std::string_view text, std::size_t offset, bool whole,
                                        const Ends& ends) {
  constexpr std::size_t kShownBytes = 41;  // Quoted shows 40 and marks the cut
  std::size_t end = offset;
  while (end < text.size() && end - offset < kShownBytes && !ends(text[end])) ++end;
  if (end == offset) return text.substr(offset, 1);
  if (end == text.size() && end - offset < kShownBytes && !whole) return std::nullopt;
  return text.substr(offset, end - offset);
}

}  // namespace io::scan
