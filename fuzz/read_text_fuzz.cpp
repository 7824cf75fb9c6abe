/*
 * Checks that raw bytes read as text give a consistent table or a bounded error, however they are
 * split.
 */
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::CheckReader(io::Format::kText, data, size);
  // A mismatch aborts, so the value returned is always 0.
  return fuzz::CheckPiecesAgree(io::text::detail::ReadTextInPieces,
                                std::string_view(reinterpret_cast<const char*>(data), size));
}
