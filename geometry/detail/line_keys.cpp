#include "geometry/detail/line_keys.h"
#include "geometry/bit_cast.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "geometry/checkpoint.h"
#include "geometry/detail/exact_rounding.h"
#include "geometry/detail/fast_path_counts.h"
#include "geometry/detail/shared_word.h"
#include "geometry/large_array.h"
#include "geometry/parallel.h"
#include "geometry/point_key_table.h"

namespace geometry::detail {
namespace {

// The bits of a coordinate with -0 made +0, so that bit equality is equality.
std::uint64_t bitsOf(double value) {
  return BitCast<std::uint64_t>(value + 0.0);
}

// Inputs of this many ends or more are keyed on several threads: below, the
// threads cost more than they save.
constexpr std::size_t kThreadedKeyingFromEnds = 4 * kThreadedFromItems;

// The keying's passes split their ranges of ends, parts or words into
// shares, run on threads of their own when threaded (a few a thread, so that
// an uneven share holds up no thread for long), else one after the other.
// The shares write disjoint memory and allocate nothing, so the result is the
// same for any number of them.
class Shares {
 public:
  explicit Shares(bool threaded)
      : threads_(threaded ? AvailableThreads() : 1),
        count_(threaded ? std::clamp<std::size_t>(2 * threads_, 4, 32) : 4) {}

  std::size_t count() const { return count_; }
  // The most shares that run at once.
  std::size_t threads() const { return std::min(threads_, count_); }

  // The first of `items` that share `share` takes.
  std::size_t start(std::size_t items, std::size_t share) const {
    return ShareStart(items, count_, share);
  }

  // Runs f(share) for every share, on at most `threads` at once.
  template <typename F>
  void forEach(const F& f, std::size_t threads = 0) const {
    Checkpoint();  // a safe point between the keying's passes
    ForEachTask(count_, threads == 0 ? threads_ : std::min(threads, threads_), f);
  }

 private:
  std::size_t threads_;
  std::size_t count_;
};

// The ends split by the high bits of their hash into parts, and what each
// part's table has found in it. Within a part the ends keep ascending order,
// so a key's first end there is its earliest; equal keys hash alike, so each
// key lies in one part.
class EndParts {
 public:
  EndParts(std::size_t segmentCount, bool threaded)
      : endCount_(2 * segmentCount),
        shares_(threaded),
        partBits_(std::clamp(static_cast<int>(std::bit_width(endCount_ / kPartEnds)), 4, 15)),
        partCount_(std::size_t{1} << partBits_),
        partStart_(partCount_ + 1, 0),
        staged_(endCount_),
        keysIn_(partCount_) {}

  // The ends by part, each part's in ascending order: a counting sort, each
  // share counting and placing a range of ends.
  template <typename KeyOf>
  void stage(std::span<const std::uint32_t> groups, const KeyOf& keyOf) {
    const PointKeyTable hasher(0);
    const int shift = std::numeric_limits<std::size_t>::digits - partBits_;
    LargeArray<std::uint16_t> partOf(endCount_);
    std::vector<std::vector<std::uint32_t>> fill(shares_.count(),
                                                 std::vector<std::uint32_t>(partCount_));
    shares_.forEach([&](std::size_t share) {
      std::vector<std::uint32_t>& count = fill[share];
      for (std::size_t end = endsStart(share), last = endsStart(share + 1); end < last; ++end) {
        const auto part = static_cast<std::uint16_t>(hasher.Hash(keyOf(end)) >> shift);
        partOf[end] = part;
        ++count[part];
      }
    });
    std::uint32_t at = 0;
    for (std::size_t part = 0; part < partCount_; ++part) {
      partStart_[part] = at;
      for (std::vector<std::uint32_t>& counts : fill) at += std::exchange(counts[part], at);
    }
    partStart_[partCount_] = at;
    shares_.forEach([&](std::size_t share) {
      std::vector<std::uint32_t>& next = fill[share];
      for (std::size_t end = endsStart(share), last = endsStart(share + 1); end < last; ++end) {
        staged_[next[partOf[end]]++] = Staged{keyOf(end), static_cast<std::uint32_t>(end),
                                              groups.empty() ? 0 : groups[end / 2]};
      }
    });
  }

  // Each part's keys, by a table of its own; the group folded in by a second
  // one. A part's keys' earliest ends are kept from where the part starts,
  // and each staged end's slot becomes its key's id within the part. Tables
  // are made beforehand, each sized for a part of the usual size, and lent to
  // the shares in turn: one a thread, on a few threads only, as the tables of
  // more would add to the keying's peak of memory for little gain. A table
  // grows only when a larger part comes to it, so that a hub of millions of
  // ends at one point (one huge part) takes one table of its size, not one a
  // thread.
  void internParts(bool grouped) {
    earliest_ = LargeArray<std::uint32_t>(endCount_);  // once the staging's own arrays are gone
    constexpr std::size_t kTableThreads = 8;
    const std::size_t tableThreads = std::min(kTableThreads, shares_.threads());
    std::uint32_t largest = 0;
    for (std::size_t part = 0; part < partCount_; ++part)
      largest = std::max(largest, partStart_[part + 1] - partStart_[part]);
    struct Tables {
      PointKeyTable keys;
      std::optional<PointKeyTable> grouped;
    };
    const std::uint32_t usual = std::min<std::uint32_t>(
        largest, static_cast<std::uint32_t>(2 * (endCount_ / partCount_) + 1));
    std::vector<Tables> tables;
    for (std::size_t t = 0; t < tableThreads; ++t) {
      tables.push_back(Tables{PointKeyTable(usual),
                              grouped ? std::optional<PointKeyTable>(usual) : std::nullopt});
    }
    std::vector<std::size_t> idle(tables.size());
    std::iota(idle.begin(), idle.end(), 0);
    std::mutex idleLock;
    shares_.forEach(
        [&](std::size_t share) {
          std::size_t lent = 0;
          {
            const std::lock_guard lock(idleLock);
            lent = idle.back();
            idle.pop_back();
          }
          PointKeyTable& table = tables[lent].keys;
          PointKeyTable* groupTable = tables[lent].grouped ? &*tables[lent].grouped : nullptr;
          forEachPart(share, [&](std::size_t part) {
            const std::uint32_t begin = partStart_[part], size = partStart_[part + 1] - begin;
            table.Reset(size);
            if (groupTable) groupTable->Reset(size);
            std::uint32_t keys = 0;
            for (std::uint32_t i = begin; i < begin + size; ++i) {
              Staged& e = staged_[i];
              std::uint32_t id = table.Intern(e.key);
              if (groupTable) id = groupTable->Intern(PointKey{id, e.slot});
              if (id == keys) earliest_[begin + keys++] = e.end;
              e.slot = id;
            }
            keysIn_[part] = keys;
          });
          const std::lock_guard lock(idleLock);
          idle.push_back(lent);
        },
        tableThreads);
  }

  // Gives every key its id, the count of keys whose earliest end comes before
  // its own, read off a bitmap of earliest ends; writes it to its earliest
  // end, with its vertex from vertexOf(end), and then to every end.
  template <typename VertexOf>
  LineKeys number(const VertexOf& vertexOf) {
    const std::size_t words = endCount_ / 64 + 1;
    std::vector<std::uint64_t> isEarliest(words, 0);
    markEarliest(isEarliest);
    // Where each share's words start counting keys.
    std::vector<std::uint32_t> firstKey(shares_.count() + 1, 0);
    for (std::size_t share = 0; share < shares_.count(); ++share) {
      std::uint32_t count = 0;
      for (std::size_t w = shares_.start(words, share), last = shares_.start(words, share + 1);
           w < last; ++w)
        count += static_cast<std::uint32_t>(std::popcount(isEarliest[w]));
      firstKey[share + 1] = firstKey[share] + count;
    }

    LineKeys keys;
    keys.keyed.keyCount = firstKey[shares_.count()];
    keys.keyed.ends.resize(endCount_ / 2);
    keys.vertex.resize(keys.keyed.keyCount);
    const auto idOf = [&](std::uint32_t end) -> std::uint32_t& {
      SegmentEnds<std::uint32_t>& segment = keys.keyed.ends[end / 2];
      return end % 2 == 0 ? segment.start : segment.end;
    };
    shares_.forEach([&](std::size_t share) {
      std::uint32_t id = firstKey[share];
      for (std::size_t w = shares_.start(words, share), last = shares_.start(words, share + 1);
           w < last; ++w) {
        for (std::uint64_t bits = isEarliest[w]; bits != 0; bits &= bits - 1) {
          const auto end = static_cast<std::uint32_t>(64 * w) +
                           static_cast<std::uint32_t>(std::countr_zero(bits));
          keys.vertex[id] = KeyVertex{vertexOf(end), end};
          idOf(end) = id++;
        }
      }
    });
    spreadIds(idOf);
    return keys;
  }

 private:
  // Parts of about 1024 ends, whose table takes 96 KiB (or less), one for
  // each thread at once; at least 16 of them even for a few ends, so that
  // every input goes the same way.
  static constexpr std::size_t kPartEnds = 1024;

  struct Staged {
    PointKey key;
    std::uint32_t end;
    std::uint32_t slot;  // the end's group, then its key's id within the part
  };

  std::size_t endsStart(std::size_t share) const { return shares_.start(endCount_, share); }

  // Calls f(part) for the parts of share `share`.
  template <typename F>
  void forEachPart(std::size_t share, const F& f) const {
    for (std::size_t part = shares_.start(partCount_, share),
                     last = shares_.start(partCount_, share + 1);
         part < last; ++part)
      f(part);
  }

  // Sets the bit of every key's earliest end.
  void markEarliest(std::vector<std::uint64_t>& isEarliest) const {
    shares_.forEach([&](std::size_t share) {
      forEachPart(share, [&](std::size_t part) {
        for (std::uint32_t k = partStart_[part]; k < partStart_[part] + keysIn_[part]; ++k) {
          SharedWord(isEarliest[earliest_[k] / 64])
              .fetchOr(std::uint64_t{1} << (earliest_[k] % 64));
        }
      });
    });
  }

  // Every part's ids as the global ones, then every end's id; apart, as the
  // first reads ids that the second writes.
  template <typename IdOf>
  void spreadIds(const IdOf& idOf) {
    shares_.forEach([&](std::size_t share) {
      forEachPart(share, [&](std::size_t part) {
        for (std::uint32_t k = partStart_[part]; k < partStart_[part] + keysIn_[part]; ++k)
          earliest_[k] = idOf(earliest_[k]);
      });
    });
    shares_.forEach([&](std::size_t share) {
      forEachPart(share, [&](std::size_t part) {
        for (std::uint32_t i = partStart_[part]; i < partStart_[part + 1]; ++i)
          idOf(staged_[i].end) = earliest_[partStart_[part] + staged_[i].slot];
      });
    });
  }

  std::size_t endCount_;
  Shares shares_;
  int partBits_;
  std::size_t partCount_;
  std::vector<std::uint32_t> partStart_;  // per part, where its ends start in staged_
  LargeArray<Staged> staged_;
  LargeArray<std::uint32_t> earliest_;  // per part from its start: its keys' earliest ends
  std::vector<std::uint32_t> keysIn_;   // per part: its keys
};

// Gives keys to the 2n segment ends: ends share a key exactly when their
// point keys (and, with groups, their groups) are equal, ids are in order of
// first appearance (the clustering relies on it), and each key's vertex is its
// earliest end's. keyOf(end) gives an end's PointKey, vertexOf(end) its point;
// both may be called from several threads at once.
//
// One table for all the ends would miss the cache on nearly every insert. The
// ends are split instead into parts small enough for each part's table to
// stay in a core's cache (see EndParts). The ids a part gives are its own; a
// key's id is then numbered across the parts. Large inputs spread the ranges
// of ends, of parts and of the bitmap over a few threads.
template <typename KeyOf, typename VertexOf>
LineKeys InternEnds(std::size_t segmentCount, std::span<const std::uint32_t> groups,
                    const KeyOf& keyOf, const VertexOf& vertexOf) {
  const bool threaded = 2 * segmentCount >= kThreadedKeyingFromEnds && AvailableThreads() > 1;
  if (threaded) Count(ProcessFastPathCounters().threadedKeyings);
  EndParts parts(segmentCount, threaded);
  parts.stage(groups, keyOf);
  parts.internParts(!groups.empty());
  return parts.number(vertexOf);
}

// The rounded coordinate's key word and value. Scaled integers below 2^62 are
// the key themselves; larger ones, rare, get an id from a table of their own,
// tagged so that the two kinds never meet.
class RoundedCoordinates {
 public:
  RoundedCoordinates(int decimals, std::size_t coordinateCount)
      : decimals_(decimals), coordinateCount_(coordinateCount) {}

  std::uint64_t keyOf(double x, double& rounded) {
    std::int64_t small = 0;
    if (ScaleExactlyInDoubles(x, decimals_, small, rounded))
      return static_cast<std::uint64_t>(small);
    const ScaledInteger scaled = ScaleExactly(x, decimals_);
    if (!scaled.fits) {
      rounded = x + 0.0;
      return tagged(bitsOf(x), 1);
    }
    rounded = UnscaleToDouble(scaled.value, decimals_);
    constexpr Int128 kSmall = Int128{1} << 62;
    if (scaled.value > -kSmall && scaled.value < kSmall) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled.value));
    }
    const auto u = static_cast<UInt128>(scaled.value);
    return tagged(static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(u >> 64) << 1);
  }

 private:
  // 01 in the top two bits: no sign-extended small integer has it.
  std::uint64_t tagged(std::uint64_t low, std::uint64_t high) {
    if (!large_) large_ = std::make_unique<PointKeyTable>(coordinateCount_);
    return (std::uint64_t{1} << 62) | large_->Intern(PointKey{low, high});
  }

  int decimals_;
  std::size_t coordinateCount_;
  std::unique_ptr<PointKeyTable> large_;  // made when first needed
};

}  // namespace

LineKeys KeyLines(std::span<const Segment> segments, const LineJoinOptions& options,
                  std::span<const std::uint32_t> groups) {
  ValidateLineJoinOptions(options);
  if (!groups.empty() && groups.size() != segments.size()) {
    throw std::invalid_argument(
        "groups must hold one group per segment: " + std::to_string(groups.size()) + " for " +
        std::to_string(segments.size()) + " segments");
  }
  constexpr std::size_t kMaxSegments = JoinEngine<std::uint32_t>::kMaxSegments;
  if (segments.size() > kMaxSegments) {
    throw std::overflow_error(std::to_string(segments.size()) + " segments are more than the " +
                              std::to_string(kMaxSegments) + " the joining takes");
  }
  // A NaN has no place among equal points, and an infinity none in a
  // distance.
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (const Coord& p : segments[s].pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        throw std::invalid_argument("segment " + std::to_string(s) +
                                    " has a coordinate that is not finite");
      }
    }
  }
  if (segments.empty()) return {};
  return options.decimals    ? KeyRounded(segments, *options.decimals, groups)
         : options.tolerance ? KeyClusters(segments, *options.tolerance, groups)
                             : KeyExactly(segments, groups);
}

LineKeys KeyExactly(std::span<const Segment> segments, std::span<const std::uint32_t> groups) {
  auto pointOf = [&](std::size_t end) -> const Coord& { return segments[end / 2].pts[end % 2]; };
  return InternEnds(
      segments.size(), groups,
      [&](std::size_t end) {
        const Coord& p = pointOf(end);
        return PointKey{bitsOf(p.x), bitsOf(p.y)};
      },
      pointOf);
}

LineKeys KeyRounded(std::span<const Segment> segments, int decimals,
                    std::span<const std::uint32_t> groups) {
  // Rounding is dear and the keys are read twice: each end is rounded once.
  const std::size_t endCount = 2 * segments.size();
  LargeArray<PointKey> keyOfEnd(endCount);
  LargeArray<Coord> rounded(endCount);
  RoundedCoordinates coordinates(decimals, 2 * endCount);
  for (std::size_t end = 0; end < endCount; ++end) {
    const Coord& p = segments[end / 2].pts[end % 2];
    keyOfEnd[end] =
        PointKey{coordinates.keyOf(p.x, rounded[end].x), coordinates.keyOf(p.y, rounded[end].y)};
  }
  return InternEnds(
      segments.size(), groups, [&](std::size_t end) { return keyOfEnd[end]; },
      [&](std::size_t end) { return rounded[end]; });
}

LineKeys KeyClusters(std::span<const Segment> segments, double tolerance,
                     std::span<const std::uint32_t> groups, LinkWork* work) {
  // Equal points first: the clusters are then made of distinct points, each
  // with its earliest end, and point ids in order of first appearance make the
  // smallest id of a cluster its earliest end.
  LineKeys points = KeyExactly(segments, groups);
  if (tolerance == 0) return points;
  Checkpoint();
  const std::size_t count = points.vertex.size();
  std::vector<Coord> at(count);
  std::vector<std::uint32_t> groupOf(groups.empty() ? 0 : count);
  for (std::size_t p = 0; p < count; ++p) {
    at[p] = points.vertex[p].point;
    if (!groups.empty()) groupOf[p] = groups[points.vertex[p].source / 2];
  }
  const std::vector<std::uint32_t> root = LinkWithin(at, groupOf, tolerance, work);
  Checkpoint();

  // Keys are the clusters, numbered in order of their earliest point.
  LineKeys keys;
  std::vector<std::uint32_t> keyOfPoint(count);
  std::uint32_t clusters = 0;
  for (std::uint32_t p = 0; p < count; ++p)
    keyOfPoint[p] = root[p] == p ? clusters++ : keyOfPoint[root[p]];
  keys.vertex.resize(clusters);
  for (std::uint32_t p = 0; p < count; ++p) {
    if (root[p] == p) keys.vertex[keyOfPoint[p]] = points.vertex[p];
  }
  keys.keyed.keyCount = clusters;
  keys.keyed.ends = std::move(points.keyed.ends);
  for (SegmentEnds<std::uint32_t>& e : keys.keyed.ends) {
    e.start = keyOfPoint[e.start];
    e.end = keyOfPoint[e.end];
  }
  return keys;
}

}  // namespace geometry::detail
