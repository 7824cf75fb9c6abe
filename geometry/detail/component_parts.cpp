#include "geometry/detail/component_parts.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <numeric>

#include "geometry/detail/fast_path_counts.h"
#include "geometry/detail/shared_word.h"
#include "geometry/large_array.h"
#include "geometry/parallel.h"

namespace geometry::detail {
namespace {

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

std::uint32_t load(std::uint32_t& word) {
  return SharedWord(word).load();
}

void store(std::uint32_t& word, std::uint32_t value) {
  SharedWord(word).store(value);
}

// A forest over the keys that many threads join at once, without locks. A
// root only ever links under a smaller root, so no cycle can form, and a link
// is a compare-and-swap that fails when the root has meanwhile linked
// elsewhere. A key's parent only ever moves to another of its ancestors, so
// halving a path with a plain store is safe even when it races.
class SharedForest {
 public:
  explicit SharedForest(LargeArray<std::uint32_t>& parent) : parent_(parent) {}

  // Starts fetching the parents of a segment's keys, to be read soon.
  void prefetch(const SegmentEnds<std::uint32_t>& e) const {
    __builtin_prefetch(&parent_[e.start]);
    __builtin_prefetch(&parent_[e.end]);
  }

  std::uint32_t rootOf(std::uint32_t key) const {
    while (true) {
      const std::uint32_t up = load(parent_[key]);
      if (up == key) return key;
      const std::uint32_t upper = load(parent_[up]);
      if (upper != up) store(parent_[key], upper);
      key = upper;
    }
  }

  void unite(std::uint32_t a, std::uint32_t b) const {
    while (true) {
      a = rootOf(a);
      b = rootOf(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      std::uint32_t expected = a;
      if (SharedWord(parent_[a]).compareExchange(expected, b)) {
        return;
      }
    }
  }

 private:
  LargeArray<std::uint32_t>& parent_;
};

// A part for every root of the forest: the large components, found by
// sampling, each to a part of its own choosing, every other by a hash.
class PartOfRoot {
 public:
  // The large components, from the roots of evenly spaced segments. One past
  // half of the segments (a road network, a lattice) holds up one thread for
  // most of the walk whatever the rest does: none then (unless `always`).
  // Those large enough to crowd a part go to the least filled parts, largest
  // first, and every other component to a part by a hash of its root, which
  // spreads many small ones evenly enough. The chains do not depend on which
  // part a component joins in, as the parts' chains are merged by first
  // segment: the sample only steers the speed.
  static std::optional<PartOfRoot> Sampled(const KeyedSegments<std::uint32_t>& keyed,
                                           const SharedForest& forest, std::size_t partCount,
                                           bool always) {
    const std::size_t segmentCount = keyed.ends.size();
    constexpr std::size_t kSample = 4096;
    const std::size_t sampled = std::min(kSample, segmentCount);
    std::vector<std::uint32_t> sampledRoots(sampled);
    for (std::size_t i = 0; i < sampled; ++i)
      sampledRoots[i] = forest.rootOf(keyed.ends[i * segmentCount / sampled].start);
    std::sort(sampledRoots.begin(), sampledRoots.end());
    const std::size_t largeHits = std::max<std::size_t>(1, sampled / (2 * partCount));
    std::vector<std::pair<std::size_t, std::uint32_t>> largeOnes;  // hits, root
    for (std::size_t i = 0, run = 0; i < sampled; i += run) {
      run = 1;
      while (i + run < sampled && sampledRoots[i + run] == sampledRoots[i]) ++run;
      if (!always && 2 * run > sampled) return std::nullopt;
      if (run >= largeHits) largeOnes.emplace_back(run, sampledRoots[i]);
    }
    std::sort(largeOnes.begin(), largeOnes.end(), std::greater<>());
    PartOfRoot made(partCount);
    std::vector<std::size_t> filled(partCount, 0);
    for (const auto& [hits, root] : largeOnes) {
      const auto least = std::min_element(filled.begin(), filled.end());
      *least += hits;
      made.largePart_.emplace_back(root, static_cast<std::uint32_t>(least - filled.begin()));
    }
    std::sort(made.largePart_.begin(), made.largePart_.end());
    return made;
  }

  std::uint32_t operator()(std::uint32_t root) const {
    if (!largePart_.empty()) {
      const auto found = std::lower_bound(largePart_.begin(), largePart_.end(),
                                          std::pair<std::uint32_t, std::uint32_t>{root, 0});
      if (found != largePart_.end() && found->first == root) return found->second;
    }
    const std::uint64_t mixed = (std::uint64_t{root} * 0x9E3779B97F4A7C15ull) >> 32;
    return static_cast<std::uint32_t>((mixed * partCount_) >> 32);
  }

 private:
  explicit PartOfRoot(std::size_t partCount) : partCount_(partCount) {}

  std::size_t partCount_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> largePart_;  // root, part; by root
};

// The steps of one split, each spread over the threads: every pass reads the
// keys of shuffled input at random, so each takes ranges of segments (or
// keys) in ascending order, several a thread so that a slow thread holds up
// no other for long.
class ComponentSplit {
 public:
  ComponentSplit(const KeyedSegments<std::uint32_t>& keyed, std::size_t threads)
      : keyed_(keyed),
        threads_(threads),
        shares_(std::max<std::size_t>(
            1, std::min(kSharesPerThread * threads, keyed.ends.size() / 4096))),
        parent_(keyed.keyCount),
        forest_(parent_) {}

  const SharedForest& forest() const { return forest_; }

  // The components as trees over the keys; returns how many there are.
  std::size_t linkComponents() {
    forEachShare(keyCount(), [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) parent_[k] = static_cast<std::uint32_t>(k);
    });
    forEachShare(segmentCount(), [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t s = begin; s < end; ++s) {
        if (s + kFetchAhead < end) forest_.prefetch(keyed_.ends[s + kFetchAhead]);
        forest_.unite(keyed_.ends[s].start, keyed_.ends[s].end);
      }
    });
    // A component per root; every key has a segment, so every root one at least.
    std::vector<std::size_t> rootsIn(shares_, 0);
    forEachShare(keyCount(), [&](std::size_t share, std::size_t begin, std::size_t end) {
      std::size_t roots = 0;
      for (std::size_t k = begin; k < end; ++k) roots += parent_[k] == k;
      rootsIn[share] = roots;
    });
    return std::accumulate(rootsIn.begin(), rootsIn.end(), std::size_t{0});
  }

  // Each part's segments in ascending order: a counting sort, each share
  // counting and then placing its range of segments.
  std::vector<ComponentPart> gatherSegments(const PartOfRoot& partOfRoot, std::size_t partCount) {
    LargeArray<std::uint32_t> partOfSegment(segmentCount());
    std::vector<std::vector<std::uint32_t>> fill(shares_, std::vector<std::uint32_t>(partCount, 0));
    forEachShare(segmentCount(), [&](std::size_t share, std::size_t begin, std::size_t end) {
      std::vector<std::uint32_t>& count = fill[share];
      for (std::size_t s = begin; s < end; ++s) {
        if (s + kFetchAhead < end) forest_.prefetch(keyed_.ends[s + kFetchAhead]);
        const std::uint32_t p = partOfRoot(forest_.rootOf(keyed_.ends[s].start));
        partOfSegment[s] = p;
        ++count[p];
      }
    });
    std::vector<ComponentPart> parts(partCount);
    ForEachTask(partCount, threads_, [&](std::size_t p) {
      std::uint32_t at = 0;
      for (std::vector<std::uint32_t>& counts : fill) at += std::exchange(counts[p], at);
      parts[p].segment.resize(at);
    });
    forEachShare(segmentCount(), [&](std::size_t share, std::size_t begin, std::size_t end) {
      std::vector<std::uint32_t>& next = fill[share];
      for (std::size_t s = begin; s < end; ++s) {
        const std::uint32_t p = partOfSegment[s];
        parts[p].segment[next[p]++] = static_cast<std::uint32_t>(s);
      }
    });
    return parts;
  }

  // Each part numbers its keys in order of first appearance; a key belongs to
  // one component and so to one part, which alone writes its entry. The
  // forest is spent: its parents hold the part's numbers.
  void renumberKeys(std::vector<ComponentPart>& parts) {
    LargeArray<std::uint32_t>& localKey = parent_;
    forEachShare(keyCount(), [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) localKey[k] = kUnset;
    });
    ForEachTask(parts.size(), threads_, [&](std::size_t p) {
      ComponentPart& made = parts[p];
      made.keyed.ends.resize(made.segment.size());
      const auto local = [&](std::uint32_t key) {
        std::uint32_t& id = localKey[key];
        if (id == kUnset) {
          id = static_cast<std::uint32_t>(made.key.size());
          made.key.push_back(key);
        }
        return id;
      };
      for (std::size_t s = 0; s < made.segment.size(); ++s) {
        if (s + 2 * kFetchAhead < made.segment.size())
          __builtin_prefetch(&keyed_.ends[made.segment[s + 2 * kFetchAhead]]);
        if (s + kFetchAhead < made.segment.size()) {
          const SegmentEnds<std::uint32_t>& ahead = keyed_.ends[made.segment[s + kFetchAhead]];
          __builtin_prefetch(&localKey[ahead.start]);
          __builtin_prefetch(&localKey[ahead.end]);
        }
        const SegmentEnds<std::uint32_t>& e = keyed_.ends[made.segment[s]];
        made.keyed.ends[s].start = local(e.start);
        made.keyed.ends[s].end = local(e.end);
      }
      made.keyed.keyCount = made.key.size();
    });
  }

 private:
  std::size_t segmentCount() const { return keyed_.ends.size(); }
  std::size_t keyCount() const { return keyed_.keyCount; }

  template <typename F>
  void forEachShare(std::size_t count, const F& f) const {
    ForEachShare(count, shares_, threads_, f);
  }

  const KeyedSegments<std::uint32_t>& keyed_;
  std::size_t threads_;
  std::size_t shares_;
  LargeArray<std::uint32_t> parent_;
  SharedForest forest_;
};

}  // namespace

std::optional<std::vector<ComponentPart>> SplitIntoComponentParts(
    const KeyedSegments<std::uint32_t>& keyed, std::size_t maxParts, std::size_t threads,
    bool grouped) {
  const std::size_t segmentCount = keyed.ends.size();
  const bool always = PartedWalkTuning::Current().always;
  if (maxParts < 2 || segmentCount < 2) return std::nullopt;
  // Points where three or more segments meet, many of them, mark a network,
  // which is almost always one giant component: chains and loops (contours,
  // drawings, borders) have about one point a segment. Looking for components
  // costs a fifth of a walk, not worth it for a network. A network of several
  // groups is as many networks at least, and worth splitting.
  if (!always && !grouped && 10 * keyed.keyCount < 9 * segmentCount) return std::nullopt;

  ComponentSplit split(keyed, threads);
  const std::size_t componentCount = split.linkComponents();
  // Components of a segment or two (scattered pieces) walk in no time, so
  // spreading them costs more than it saves.
  if (!always && segmentCount < 4 * componentCount) return std::nullopt;
  const std::size_t partCount = std::min(maxParts, componentCount);
  if (partCount < 2) return std::nullopt;
  const std::optional<PartOfRoot> partOfRoot =
      PartOfRoot::Sampled(keyed, split.forest(), partCount, always);
  if (!partOfRoot) return std::nullopt;
  std::vector<ComponentPart> parts = split.gatherSegments(*partOfRoot, partCount);
  split.renumberKeys(parts);
  Count(ProcessFastPathCounters().componentSplits);
  return parts;
}

}  // namespace geometry::detail
