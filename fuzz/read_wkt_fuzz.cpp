#include <string>

#include "fuzz/reader_fuzz.h"

// Also wraps the bytes in geometry collections or a polygon's parentheses
// nested deep, which random mutation alone never reaches: a first byte from
// 224 up picks the depth (around the reader's limit, or 20,000 levels) and
// the wrapping. The reader must refuse too deep a nesting with its place.
std::string NestedText(const std::uint8_t* data, std::size_t size) {
  const std::size_t pick = data[0] - 224u;
  const std::size_t depth = pick < 31 ? 50 + pick : 20000;
  const bool collections = (data[0] & 1) != 0;
  const std::string open = collections ? "GEOMETRYCOLLECTION (" : "(";
  std::string text = collections ? "" : "POLYGON ";
  text.reserve(depth * (open.size() + 1) + size + 8);
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.append(depth, ')');
  return text;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::CheckReader(io::Format::kWkt, data, size);
  fuzz::CheckPiecesAgree(io::wkt::detail::ReadWktInPieces,
                         std::string_view(reinterpret_cast<const char*>(data), size));
  if (size > 0 && data[0] >= 224) fuzz::CheckReader(io::Format::kWkt, NestedText(data, size));
  return 0;
}
