// When JoinLines takes its fast paths, and how often it has taken them, for
// tests, fuzzers and benchmarks: the tuning reaches the parted walk on small
// inputs or with many small parts, and the counts tell a test that compares a
// fast path with the plain one that the fast one ran. The chains are the same
// whichever path runs.
#pragma once

#include <cstddef>
#include <utility>

#include "geometry/parallel.h"

namespace geometry {

// When the joining walks in parts. Changed between joins, through
// ScopedPartedWalkTuning.
struct PartedWalkTuning {
  // Fewer segments are walked whole: below, starting threads costs more than
  // it saves.
  std::size_t fromSegments = kThreadedFromItems;
  // Several a thread: one large part delays no thread much.
  std::size_t partsPerThread = kSharesPerThread;
  // Large inputs get more parts, of about this many segments at most, so
  // that a part's lists stay in a core's cache while it walks.
  std::size_t partSegments = std::size_t{1} << 15;
  bool always = false;  // split whatever the components, into as many parts as asked

  static PartedWalkTuning& Current();
};

// Sets the tuning for as long as it lives.
class ScopedPartedWalkTuning {
 public:
  explicit ScopedPartedWalkTuning(const PartedWalkTuning& tuning)
      : previous_(std::exchange(PartedWalkTuning::Current(), tuning)) {}
  ~ScopedPartedWalkTuning() { PartedWalkTuning::Current() = previous_; }
  ScopedPartedWalkTuning(const ScopedPartedWalkTuning&) = delete;
  ScopedPartedWalkTuning& operator=(const ScopedPartedWalkTuning&) = delete;

 private:
  PartedWalkTuning previous_;
};

// How often each fast path has run in this process since it started. A test
// reads the counts before and after the join it checks.
struct FastPathCounts {
  std::size_t threadedKeyings = 0;  // end keys interned on several threads
  std::size_t componentSplits = 0;  // inputs split into parts of components
  std::size_t partedWalks = 0;      // parts walked apart, each counted
  std::size_t threadedGathers = 0;  // vertices gathered on several threads
  std::size_t indexedHoles = 0;     // polygon outlines located through the box tree
  std::size_t bandedRings = 0;      // shells tested through bands of height
};

FastPathCounts FastPathsRun();

}  // namespace geometry
