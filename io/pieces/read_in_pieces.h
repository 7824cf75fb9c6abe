// The readers that split their input (see pieces.h) with the splitting
// chosen by the caller: the readers' own entry points pass the default, tests
// and fuzzers force many pieces of a small input to compare with one.
#pragma once

#include <string>
#include <string_view>

#include "io/pieces/pieces.h"
#include "io/table/read_result.h"

namespace io::detail {

ReadResult ReadTextInPieces(std::string_view text, const std::string& name,
                            const ReadOptions& options, const Splitting& splitting);
ReadResult ReadWktInPieces(std::string_view text, const std::string& name,
                           const ReadOptions& options, const Splitting& splitting);

}  // namespace io::detail
