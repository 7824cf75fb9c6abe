/*
 * Hands the fuzzer's bytes unchanged to the shared check, as kText.
 */
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::CheckReader(io::Format::kText, data, size);
}
