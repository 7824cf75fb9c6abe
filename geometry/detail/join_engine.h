// The joining engine behind JoinSegments and JoinSegmentsWith. Internal.
//
// The joining is defined by a simple scan: keep the unused segments in input
// order, and after every join take the first one that touches an open end of
// the chain. That first one is exactly the unused segment of smallest index
// among those incident to headKey or tailKey, so instead of rescanning we keep,
// for every point key, its incident segments in ascending order with cursors
// past the used ones. Cursors only move forward, so a whole run costs O(n)
// after the keys are built.
//
// The engine works on dense key ids per segment end, built beforehand by the
// caller from whatever decides that two end points match (rounded floats,
// exact or rounded doubles, tolerance clusters, groups); it never sees a
// coordinate, and hands each chain back as key ids.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "geometry/checkpoint.h"
#include "geometry/large_array.h"

namespace geometry::detail {

// Calls run(directed, split, provenance) with each flag as a
// std::bool_constant, so that every caller picks the engine built for its
// options in one place.
template <typename Run>
void WithWalkOptions(bool directed, bool splitAtJunctions, bool provenance, Run&& run) {
  const auto pick = [](bool flag, const auto& next) {
    if (flag) {
      next(std::true_type{});
    } else {
      next(std::false_type{});
    }
  };
  pick(directed, [&](auto d) {
    pick(splitAtJunctions, [&](auto s) { pick(provenance, [&](auto p) { run(d, s, p); }); });
  });
}

// The keys of one segment's two ends.
template <typename Index>
struct SegmentEnds {
  Index start;  // key of pts[0]
  Index end;    // key of pts[1]
};

// Every segment's end keys, ids 0 to keyCount - 1.
template <typename Index>
struct KeyedSegments {
  std::vector<SegmentEnds<Index>> ends;
  std::size_t keyCount = 0;
};

// The engine over segment indices and key ids of type Index: 16 bits for
// JoinSegments, whose limits keep both in range and its working set small, 32
// bits for everything else. The options that change the walk are template
// parameters, so that the plain joining pays nothing for them.
template <typename Index, bool Directed = false, bool SplitAtJunctions = false,
          bool Provenance = false>
class JoinEngine {
 public:
  static constexpr Index kNone = std::numeric_limits<Index>::max();

  // The most segments the engine takes: an incidence holds 2 * segment + 1,
  // and the lists (directed: 2 entries per segment and 2 closing entries per
  // key, at most 6 per segment) must be counted by a 32-bit cursor.
  static constexpr std::size_t kMaxSegments =
      std::min<std::size_t>((std::size_t{kNone} - 1) / 2, (std::size_t{1} << 29) - 1);

  // A position in the incidence lists.
  using Cursor = std::uint32_t;

  // The chain just completed, as the sink sees it.
  class Chain {
   public:
    std::size_t itemCount() const { return 1 + headward_.size() + tailward_.size(); }
    // The segment the chain started from: the earliest of its segments.
    Index firstSegment() const { return first_; }
    bool closed() const { return headKey_ == tailKey_; }
    // Calls f(key) for the vertices from head to tail.
    template <typename F>
    void forEachKey(F&& f) const {
      for (auto it = headward_.rbegin(); it != headward_.rend(); ++it) f(it->key);
      f(firstStart_);
      f(firstEnd_);
      for (const Step& step : tailward_) f(step.key);
    }
    // Calls f(segment, reversed) for the items from head to tail.
    template <typename F>
    void forEachItem(F&& f) const requires Provenance {
      for (auto it = headward_.rbegin(); it != headward_.rend(); ++it) f(it->segment, it->reversed);
      f(first_, false);
      for (const Step& step : tailward_) f(step.segment, step.reversed);
    }

   private:
    friend class JoinEngine;
    struct PlainStep {
      Index key;  // the vertex this step added
    };
    struct TracedStep {
      Index key;
      Index segment;  // the segment it joined
      bool reversed;  // whether the segment was turned round
    };
    using Step = std::conditional_t<Provenance, TracedStep, PlainStep>;
    Index first_ = kNone;
    Index firstStart_ = kNone;
    Index firstEnd_ = kNone;
    Index headKey_ = kNone;
    Index tailKey_ = kNone;
    std::vector<Step> headward_;  // newest last
    std::vector<Step> tailward_;  // newest last
  };

  // Builds the lists; there must be at most kMaxSegments segments.
  explicit JoinEngine(KeyedSegments<Index>&& keyed)
      : ends_(std::move(keyed.ends)), keyCount_(keyed.keyCount) {
    listIncidences();
  }

  // Forms every chain in order, handing each to sink(const Chain&) as soon as
  // it is complete. The sink may throw; the engine then stops.
  template <typename Sink>
  void run(Sink&& sink) {
    Chain chains;  // only the newest chain changes, so one serves for all in turn
    segmentPool.used.assign(ends_.size(), 0);
    std::size_t nextUnused = 0;
    while (true) {
      while (nextUnused < segmentPool.used.size() && segmentPool.used[nextUnused]) ++nextUnused;
      if (nextUnused == segmentPool.used.size()) return;
      segmentPool.used[nextUnused] = 1;
      chains.headward_.clear();
      chains.tailward_.clear();
      chains.first_ = static_cast<Index>(nextUnused);
      chains.firstStart_ = ends_[nextUnused].start;
      chains.firstEnd_ = ends_[nextUnused].end;
      growChain(chains);
      sink(static_cast<const Chain&>(chains));
    }
  }

 private:
  // A segment as listed at a key, and its other end's key, where an open end
  // on this key moves when the segment joins there. With provenance the
  // incidence is 2 * segment + (0 when the key is its start, 1 when its end),
  // else just the segment. kNone closes a list.
  struct Incidence {
    Index incidence;
    Index otherKey;
    // Where the list that the moved end reads next begins: fetched together
    // with that list's cursor, so that the walk's two dependent cache misses
    // per step overlap.
    Cursor nextList;
  };

  static constexpr Index segmentOf(Index incidence) {
    return Provenance ? incidence / 2 : incidence;
  }
  static constexpr Index incidenceOf(std::size_t segment, int end) {
    return static_cast<Index>(Provenance ? 2 * segment + static_cast<std::size_t>(end) : segment);
  }

  // The list the head reads at `key`, and the one the tail reads: one shared
  // list undirected; directed, those ending at the key, then those starting.
  static constexpr std::size_t headListOf(Index key) {
    return Directed ? 2 * std::size_t{key} : key;
  }
  static constexpr std::size_t tailListOf(Index key) {
    return Directed ? 2 * std::size_t{key} + 1 : key;
  }

  // Lists each key's incident segments in ascending order, one flat array.
  // Undirected, a key has one list of all its segments (a segment whose two
  // ends share the key listed once), read by both ends of a chain. Directed,
  // the head reads the segments ending at the key and the tail those starting
  // there, so a key has those two lists, one after the other.
  void listIncidences() {
    const std::size_t keyCount = keyCount_;
    constexpr bool directed = Directed;
    constexpr std::size_t listsPerKey = directed ? 2 : 1;
    if constexpr (SplitAtJunctions) {
      endCount_.assign(keyCount, 0);
      for (const SegmentEnds<Index>& e : ends_) {
        ++endCount_[e.start];
        ++endCount_[e.end];
      }
    }
    // Each list holds its entries and the one that closes it.
    std::vector<Cursor>& fill = segmentPool.cursor;
    fill.reserve(keyCount * listsPerKey);
    AdviseHugePages(fill.data(), fill.capacity() * sizeof(Cursor));
    fill.assign(keyCount * listsPerKey, 1);
    for (const SegmentEnds<Index>& e : ends_) {
      if constexpr (directed) {
        ++fill[headListOf(e.end)];  // the head reads segments ending at its key
        ++fill[tailListOf(e.start)];
      } else {
        ++fill[e.start];
        if (e.end != e.start) ++fill[e.end];
      }
    }
    Cursor size = 0;
    for (Cursor& at : fill) size += std::exchange(at, size);
    segmentPool.incidences = LargeArray<Incidence>(size);
    const std::vector<Cursor> start = fill;
    for (std::size_t s = 0; s < ends_.size(); ++s) {
      const SegmentEnds<Index> e = ends_[s];
      const Index atStart = incidenceOf(s, 0);
      const Index atEnd = incidenceOf(s, 1);
      if constexpr (directed) {
        segmentPool.incidences[fill[headListOf(e.end)]++] =
            Incidence{atEnd, e.start, start[headListOf(e.start)]};
        segmentPool.incidences[fill[tailListOf(e.start)]++] =
            Incidence{atStart, e.end, start[tailListOf(e.end)]};
      } else {
        segmentPool.incidences[fill[e.start]++] = Incidence{atStart, e.end, start[e.end]};
        if (e.end != e.start) {
          segmentPool.incidences[fill[e.end]++] = Incidence{atEnd, e.start, start[e.start]};
        }
      }
    }
    // Each fill position now stands on its list's closing entry: close the list
    // and step back to its start, which is one past the previous list's close.
    for (std::size_t l = fill.size(); l-- > 0;) {
      segmentPool.incidences[fill[l]] = Incidence{kNone, kNone, 0};
      fill[l] = l == 0 ? 0 : fill[l - 1] + 1;
    }
  }

  // Whether an open end on `key` may grow.
  bool isOpen(Index key) const {
    if constexpr (SplitAtJunctions) return endCount_[key] < 3;
    return true;
  }

  // The earliest unused segment listed from `cursor` on, moving the cursor past
  // the used ones so that each entry is passed over once.
  Incidence earliestUnused(Cursor& cursor) const {
    while (segmentPool.incidences[cursor].incidence != kNone &&
           segmentPool.used[segmentOf(segmentPool.incidences[cursor].incidence)]) {
      ++cursor;
    }
    const Incidence found = segmentPool.incidences[cursor];
    // If it is taken, the walk reads its other key's cursor and list next:
    // start fetching both now, as the lists of large inputs are far out of
    // cache. A cursor still stands at or near its list's start.
    if (found.incidence != kNone) {
      __builtin_prefetch(&segmentPool.cursor[headListOf(found.otherKey)]);
      __builtin_prefetch(&segmentPool.incidences[found.nextList]);
    }
    return found;
  }

  // The earliest unused segment that may join the head on `key`.
  Incidence atHead(Index key) {
    if (!isOpen(key)) return Incidence{kNone, kNone, 0};
    return earliestUnused(segmentPool.cursor[headListOf(key)]);
  }

  // The earliest unused segment that may join the tail on `key`.
  Incidence atTail(Index key) {
    if (!isOpen(key)) return Incidence{kNone, kNone, 0};
    return earliestUnused(segmentPool.cursor[tailListOf(key)]);
  }

  // Grows the chain from its first segment until no unused segment touches an
  // open end. Each step joins the earliest unused segment touching either end,
  // at the head when it touches the head (a segment that closes the loop thus
  // joins at the head), else at the tail, turned round as needed.
  void growChain(Chain& chain) {
    Index headKey = chain.firstStart_;
    Index tailKey = chain.firstEnd_;
    Incidence head = atHead(headKey);
    Incidence tail = atTail(tailKey);
    while (true) {
      // A segment on both ends is in both lists, so the smaller is taken at
      // the head exactly when it touches the head.
      if (segmentOf(head.incidence) <= segmentOf(tail.incidence)) {
        if (head.incidence == kNone) break;
        const Index segment = segmentOf(head.incidence);
        segmentPool.used[segment] = 1;
        headKey = head.otherKey;
        if constexpr (Provenance) {
          // At the head a segment is turned round when its start is the head.
          const bool reversed = !Directed && head.incidence % 2 == 0;
          chain.headward_.push_back({headKey, segment, reversed});
        } else {
          chain.headward_.push_back({headKey});
        }
        // A safe point every 64Ki steps of one end: one long chain stays
        // interruptible, at the cost of a test per step.
        if ((chain.headward_.size() & 0xFFFF) == 0) Checkpoint();
        head = atHead(headKey);
        if (tail.incidence != kNone && segmentPool.used[segmentOf(tail.incidence)])
          tail = atTail(tailKey);
      } else {
        const Index segment = segmentOf(tail.incidence);
        segmentPool.used[segment] = 1;
        tailKey = tail.otherKey;
        if constexpr (Provenance) {
          // At the tail it is turned round when its end is the tail, which a
          // zero-length segment's always is.
          const bool reversed =
              !Directed && (tail.incidence % 2 == 1 || ends_[segment].start == ends_[segment].end);
          chain.tailward_.push_back({tailKey, segment, reversed});
        } else {
          chain.tailward_.push_back({tailKey});
        }
        if ((chain.tailward_.size() & 0xFFFF) == 0) Checkpoint();
        tail = atTail(tailKey);
        // The head's candidate is a different segment, still unused.
      }
    }
    chain.headKey_ = headKey;
    chain.tailKey_ = tailKey;
  }

  std::vector<SegmentEnds<Index>> ends_;
  std::size_t keyCount_;
  std::vector<std::uint32_t> endCount_;  // per key, segment ends there (junctions only)
  // The unused segments: every key's incidence lists, a cursor per list at
  // the first entry not known to be used, and a used flag per segment (bytes,
  // not bits: the hottest lookup).
  struct SegmentPool {
    LargeArray<Incidence> incidences;
    std::vector<Cursor> cursor;
    std::vector<std::uint8_t> used;
  };
  SegmentPool segmentPool;
};

}  // namespace geometry::detail
