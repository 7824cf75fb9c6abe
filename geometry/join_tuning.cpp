/*
 * Holds one tuning and one set of counters for the process, each built on first call, so
 * initialisers of other statics can use them too.
 */
#include "geometry/join_tuning.h"

#include "geometry/detail/fast_path_counts.h"

namespace geometry {

PartedWalkTuning& PartedWalkTuning::Current() {
  static PartedWalkTuning tuning;
  return tuning;
}

namespace detail {

FastPathCounters& ProcessFastPathCounters() {
  static FastPathCounters counters;
  return counters;
}

}  // namespace detail

FastPathCounts FastPathsRun() {
  const detail::FastPathCounters& counters = detail::ProcessFastPathCounters();
  // The values fill FastPathCounts by position, so their order must follow its fields. Each
  // relaxed load stands alone: while joins run, the counts may come from different moments.
  return {counters.threadedKeyings.load(std::memory_order_relaxed),
          counters.componentSplits.load(std::memory_order_relaxed),
          counters.partedWalks.load(std::memory_order_relaxed),
          counters.threadedGathers.load(std::memory_order_relaxed),
          counters.indexedHoles.load(std::memory_order_relaxed),
          counters.bandedRings.load(std::memory_order_relaxed)};
}

}  // namespace geometry
