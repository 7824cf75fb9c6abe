// The counters behind FastPathsRun, which the fast paths bump as they run.
// Relaxed: a test reads them only after the join it checks has returned.
#pragma once

#include <atomic>
#include <cstddef>

namespace geometry::detail {

struct FastPathCounters {
  std::atomic<std::size_t> threadedKeyings{0};
  std::atomic<std::size_t> componentSplits{0};
  std::atomic<std::size_t> partedWalks{0};
  std::atomic<std::size_t> threadedGathers{0};
  std::atomic<std::size_t> indexedHoles{0};
  std::atomic<std::size_t> bandedRings{0};
};

FastPathCounters& ProcessFastPathCounters();

// Adds one to a counter.
inline void Count(std::atomic<std::size_t>& counter, std::size_t by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

}  // namespace geometry::detail
