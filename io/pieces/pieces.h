// Text input read on every core: split at line starts that the reader takes
// for the start of a record, each piece parsed on its own into a result of
// its own, and the pieces put together in order into the one result a single
// pass gives. Offsets stay those of the whole text, so that a message names
// the line and column a single pass would.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

#include "geometry/parallel.h"
#include "io/table/read_result.h"

namespace io::pieces {

// How to split. By default an input of kLeastSplitBytes or more becomes about
// geometry::kSharesPerThread pieces a thread and a smaller one stays whole; tests ask
// for many pieces of a small input.
struct Splitting {
  std::size_t threads = 0;  // 0: geometry::AvailableThreads()
  std::size_t pieces = 0;   // 0: from the input's size and the threads
};

inline constexpr std::size_t kLeastSplitBytes = std::size_t{1} << 20;

std::size_t ThreadsOf(const Splitting& splitting);
// The pieces for `bytes` of input on `threads` threads; 1 on one thread.
std::size_t PieceCount(const Splitting& splitting, std::size_t bytes, std::size_t threads);

// Where the pieces of text[from, end) start: `from`, then for each further
// piece the first line start at or after its share of the bytes for which
// isStart(offset) holds. Strictly increasing, all before `end`; fewer than
// `pieces` when the lines are few. One pass over the text at most.
template <typename IsStart>
std::vector<std::size_t> PieceStarts(std::string_view text, std::size_t from, std::size_t end,
                                     std::size_t pieces, const IsStart& isStart) {
  std::vector<std::size_t> starts{from};
  std::size_t least = from + 1;  // past the last start
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t at = std::max(from + geometry::ShareStart(end - from, pieces, k), least);
    while (at < end && !(text[at - 1] == '\n' && isStart(at))) {
      const void* newline = std::memchr(text.data() + at, '\n', end - at);
      at = newline == nullptr
               ? end
               : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
    }
    if (at >= end) break;
    starts.push_back(at);
    least = at + 1;
  }
  return starts;
}

// Inputs parsed in more than one piece since the process started, so that a
// test comparing pieces with one pass can tell that the pieces ran.
inline std::atomic<std::size_t> piecedParses{0};

// What one piece gave: its result, or the error that stopped it.
template <typename Result>
struct PieceOutcome {
  Result result;
  std::exception_ptr error;
};

// Runs parse(piece, result) for every piece in [0, count) on up to `threads`
// threads. Every error is kept with its piece, for the caller to take the
// first in the input's order; a piece after one that failed is not begun.
template <typename Result, typename Parse>
std::vector<PieceOutcome<Result>> ParsePieces(std::size_t count, std::size_t threads,
                                              const Parse& parse) {
  std::vector<PieceOutcome<Result>> outcomes(count);
  std::atomic<std::size_t> firstFailed{count};
  if (count > 1) piecedParses.fetch_add(1, std::memory_order_relaxed);
  geometry::ForEachTask(count, threads, [&](std::size_t piece) {
    if (piece > firstFailed.load(std::memory_order_relaxed)) return;
    PieceOutcome<Result>& outcome = outcomes[piece];
    try {
      parse(piece, outcome.result);
    } catch (...) {
      outcome.error = std::current_exception();
      std::size_t failed = firstFailed.load(std::memory_order_relaxed);
      while (piece < failed && !firstFailed.compare_exchange_weak(failed, piece)) {
      }
    }
  });
  return outcomes;
}

// Appends `parts` to `into` in order, on up to `threads` threads, as one
// reader would have built the whole: segment i of a part follows the parts
// before it, its feature position counts the features before it, the part's
// feature ids are shifted by idShifts[part], a Z or M column that only some
// had is NaN for the ends of the others, skipped geometries add up in the
// order first met and warnings follow in order. Fields, CRS and layer are
// `into`'s. The parts are emptied.
void AppendPieces(ReadResult& into, std::span<ReadResult> parts,
                  std::span<const std::int64_t> idShifts, std::size_t threads);

}  // namespace io::pieces
