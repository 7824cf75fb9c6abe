// How the writers spread a large output over threads. The items of a drawing
// (polylines, collections, SVG's segments) are cut into pieces of consecutive
// items, each weighed by its vertices; the pieces are formatted on several
// threads into buffers of their own and appended to the output in order, each
// as soon as those before it are, so that no second copy of the whole output
// is ever held. Every item's text depends on its position alone, so the bytes
// are the same for any split.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "geometry/parallel.h"

namespace io::pieces {

struct WriteSplit {
  WriteSplit() = default;
  WriteSplit(std::size_t threadCount, std::size_t weight)
      : threads(threadCount), pieceWeight(weight) {}

  std::size_t threads = 1;
  // The weight of a piece: a vertex, and one for each item. An output lighter
  // than two pieces is written directly, with no thread started.
  std::size_t pieceWeight = std::numeric_limits<std::size_t>::max();
  // When set, `out` is handed to drain, between items and pieces, whenever it
  // holds drainBytes or more; drain writes it away and empties it, so that an
  // output written to a file is never held whole. The caller drains the rest.
  std::function<void(std::string&)> drain;
  std::size_t drainBytes = std::size_t{8} << 20;

  // Whether a writer may make room in `out` for its whole output.
  bool holdsWhole() const { return !drain; }
};

// The split for this machine's threads (POLYJOIN_THREADS): with one thread,
// one piece, the output written directly.
WriteSplit MachineWriteSplit();

// Outputs written in more than one piece since the process started, so that
// a test comparing pieces with one piece can tell that the pieces ran.
inline std::atomic<std::size_t> piecedWrites{0};

// Appends item(i, text) for every i in [0, count) to `out`, in order.
// weightBefore(i) is the weight of the items before item i (weightBefore(0)
// is 0, and every item weighs at least 1), which the pieces share out. An
// exception from an item or from appending reaches the caller, with `out`
// holding some of the pieces.
template <typename WeightBefore, typename Item>
void AppendInPieces(std::size_t count, const WeightBefore& weightBefore, const Item& item,
                    const WriteSplit& split, std::string& out) {
  if (count == 0) return;
  const std::uint64_t total = weightBefore(count);
  const std::uint64_t threads = std::max<std::size_t>(split.threads, 1);
  const std::uint64_t pieceWeight = std::max<std::size_t>(split.pieceWeight, 1);
  const auto pieces = static_cast<std::size_t>(std::min<std::uint64_t>(count, total / pieceWeight));
  const auto drainFull = [&] {
    if (split.drain && out.size() >= split.drainBytes) split.drain(out);
  };
  if (pieces <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      item(i, out);
      drainFull();
    }
    return;
  }
  // Piece p has the items [starts[p], starts[p + 1]): from the first whose
  // weight before it reaches p shares of the total.
  std::vector<std::size_t> starts(pieces + 1);
  for (std::size_t p = 0; p <= pieces; ++p) {
    const std::uint64_t share = geometry::ShareStart<std::uint64_t>(total, pieces, p);
    std::size_t low = 0, high = count;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (weightBefore(middle) < share) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    starts[p] = low;
  }

  piecedWrites.fetch_add(1, std::memory_order_relaxed);

  // One thread appends at a time, and it alone touches `out`. Formatting runs
  // at most `window` pieces ahead of the appending, so that threads faster
  // than the copying into `out` wait rather than pile up buffers: at most
  // that many pieces' buffers are held besides `out`.
  const std::size_t window = 2 * static_cast<std::size_t>(threads);
  std::vector<std::string> formatted(pieces);
  std::vector<std::uint8_t> ready(pieces);
  std::vector<std::string> spare;  // appended and emptied, to be formatted into again
  std::size_t nextToAppend = 0;
  bool appending = false;
  bool reserved = !split.holdsWhole();  // a drained output never grows to its whole size
  bool failed = false;
  std::mutex lock;
  // Piece p waits on turns[p % window] for piece p - window to be appended,
  // so that each append wakes the one thread it lets go on.
  std::vector<std::condition_variable> turns(window);
  const auto fail = [&] {
    {
      const std::lock_guard guard(lock);
      failed = true;
    }
    for (std::condition_variable& turn : turns) turn.notify_all();
  };
  const auto appendTurn = [&](std::unique_lock<std::mutex>& guard) {
    while (nextToAppend < pieces && ready[nextToAppend]) {
      const std::size_t taken = nextToAppend;
      std::string text = std::move(formatted[taken]);
      guard.unlock();
      if (!reserved && !text.empty()) {
        // Room for the rest at this piece's bytes per weight, and a quarter
        // more, so that the output is seldom moved as it grows.
        const std::uint64_t before = weightBefore(starts[taken + 1]);
        const std::uint64_t weight = before - weightBefore(starts[taken]);
        out.reserve(out.size() + text.size() +
                    static_cast<std::size_t>(text.size() * (total - before) / weight * 5 / 4));
        reserved = true;
      }
      out += text;
      text.clear();
      drainFull();
      guard.lock();
      spare.push_back(std::move(text));
      turns[nextToAppend % window].notify_all();
      ++nextToAppend;
    }
  };
  geometry::ForEachTask(pieces, split.threads, [&](std::size_t piece) {
    std::string text;
    {
      std::unique_lock guard(lock);
      turns[piece % window].wait(guard, [&] { return failed || piece < nextToAppend + window; });
      if (failed) return;
      if (!spare.empty()) {
        text = std::move(spare.back());
        spare.pop_back();
      }
    }
    try {
      for (std::size_t i = starts[piece]; i < starts[piece + 1]; ++i) item(i, text);
      std::unique_lock guard(lock);
      formatted[piece] = std::move(text);
      ready[piece] = 1;
      if (appending) return;  // the thread appending takes this piece in its turn
      appending = true;
      appendTurn(guard);
      appending = false;
    } catch (...) {
      fail();
      throw;
    }
  });
}

}  // namespace io::pieces
