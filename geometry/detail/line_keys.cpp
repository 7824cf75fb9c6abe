#include "geometry/detail/line_keys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "geometry/checkpoint.h"
#include "geometry/detail/exact_rounding.h"
#include "geometry/detail/large_array.h"
#include "geometry/detail/parallel.h"
#include "geometry/detail/point_key_table.h"

namespace geometry::detail {
namespace {

// The bits of a coordinate with -0 made +0, so that bit equality is equality.
std::uint64_t bitsOf(double value) {
  return std::bit_cast<std::uint64_t>(value + 0.0);
}

// Runs f(share) for every share 0 to kShares - 1: on threads of their own
// when `threaded`, else one after the other. The shares write disjoint memory
// and allocate nothing, so the result is the same either way.
constexpr std::size_t kShares = 4;

template <typename F>
void forEachShare(bool threaded, const F& f) {
  ForEachTask(kShares, threaded ? AvailableThreads() : 1, f);
}

// The first of `count` items that share `share` takes.
std::size_t shareStart(std::size_t count, std::size_t share) {
  return count * share / kShares;
}

// Gives keys to the 2n segment ends: ends share a key exactly when their
// point keys (and, with groups, their groups) are equal, ids are in order of
// first appearance (the clustering relies on it), and each key's vertex is its
// earliest end's. keyOf(end) gives an end's PointKey, vertexOf(end) its point;
// both may be called from several threads at once.
//
// One table for all the ends would miss the cache on nearly every insert. The
// ends are split instead by the high bits of their hash into parts small
// enough for each part's table to stay in a core's cache; equal keys hash
// alike, so each key lies in one part. Within a part the ends keep ascending
// order, so a key's first end there is its earliest. The ids a part gives are
// its own; a key's id is then the count of keys whose earliest end comes
// before its own, read off a bitmap of earliest ends. Large inputs spread
// the ranges of ends, of parts and of the bitmap over a few threads.
template <typename KeyOf, typename VertexOf>
LineKeys InternEnds(std::size_t segmentCount, std::span<const std::uint32_t> groups,
                    const KeyOf& keyOf, const VertexOf& vertexOf) {
  const std::size_t endCount = 2 * segmentCount;
  const bool threaded =
      endCount >= (std::size_t{1} << 18) && AvailableThreads() > 1;
  // Parts of about 8192 ends, whose table takes 384 KiB; at least 16 of them
  // even for a few ends, so that every input goes the same way.
  constexpr std::size_t kPartEnds = 8192;
  const int partBits = std::clamp(static_cast<int>(std::bit_width(endCount / kPartEnds)), 4, 12);
  const std::size_t partCount = std::size_t{1} << partBits;
  const int shift = std::numeric_limits<std::size_t>::digits - partBits;
  const PointKeyTable hasher(0);

  // The ends by part, each part's in ascending order: a counting sort, each
  // share counting and placing a range of ends.
  std::vector<std::uint32_t> partStart(partCount + 1, 0);
  struct Staged {
    PointKey key;
    std::uint32_t end;
    std::uint32_t slot;  // the end's group, then its key's id within the part
  };
  LargeArray<Staged> staged(endCount);
  {
    LargeArray<std::uint16_t> partOf(endCount);
    std::vector<std::vector<std::uint32_t>> fill(kShares, std::vector<std::uint32_t>(partCount));
    forEachShare(threaded, [&](std::size_t share) {
      std::vector<std::uint32_t>& count = fill[share];
      for (std::size_t end = shareStart(endCount, share); end < shareStart(endCount, share + 1);
           ++end) {
        const auto part = static_cast<std::uint16_t>(hasher.Hash(keyOf(end)) >> shift);
        partOf[end] = part;
        ++count[part];
      }
    });
    std::uint32_t at = 0;
    for (std::size_t part = 0; part < partCount; ++part) {
      partStart[part] = at;
      for (std::vector<std::uint32_t>& counts : fill) at += std::exchange(counts[part], at);
    }
    partStart[partCount] = at;
    forEachShare(threaded, [&](std::size_t share) {
      std::vector<std::uint32_t>& next = fill[share];
      for (std::size_t end = shareStart(endCount, share); end < shareStart(endCount, share + 1);
           ++end) {
        staged[next[partOf[end]]++] = Staged{keyOf(end), static_cast<std::uint32_t>(end),
                                             groups.empty() ? 0 : groups[end / 2]};
      }
    });
  }

  // Each part's keys, by a table of its own; the group folded in by a second
  // one. A part's keys' earliest ends are kept from where the part starts.
  // Each share has its tables, sized beforehand for its largest part.
  LargeArray<std::uint32_t> earliest(endCount);
  std::vector<std::uint32_t> keysIn(partCount);
  auto partsOf = [&](std::size_t share) {
    return std::pair{shareStart(partCount, share), shareStart(partCount, share + 1)};
  };
  std::vector<PointKeyTable> tables, groupTables;
  for (std::size_t share = 0; share < kShares; ++share) {
    std::uint32_t largest = 0;
    const auto [first, last] = partsOf(share);
    for (std::size_t part = first; part < last; ++part)
      largest = std::max(largest, partStart[part + 1] - partStart[part]);
    tables.emplace_back(largest);
    if (!groups.empty()) groupTables.emplace_back(largest);
  }
  forEachShare(threaded, [&](std::size_t share) {
    PointKeyTable& table = tables[share];
    PointKeyTable* grouped = groups.empty() ? nullptr : &groupTables[share];
    const auto [first, last] = partsOf(share);
    for (std::size_t part = first; part < last; ++part) {
      const std::uint32_t begin = partStart[part], size = partStart[part + 1] - begin;
      table.Reset(size);
      if (grouped) grouped->Reset(size);
      std::uint32_t keys = 0;
      for (std::uint32_t i = begin; i < begin + size; ++i) {
        Staged& e = staged[i];
        std::uint32_t id = table.Intern(e.key);
        if (grouped) id = grouped->Intern(PointKey{id, e.slot});
        if (id == keys) earliest[begin + keys++] = e.end;
        e.slot = id;
      }
      keysIn[part] = keys;
    }
  });

  // The earliest ends as a bitmap, and where each share's words start
  // counting keys.
  const std::size_t words = endCount / 64 + 1;
  std::vector<std::uint64_t> isEarliest(words, 0);
  for (std::size_t part = 0; part < partCount; ++part) {
    for (std::uint32_t k = partStart[part]; k < partStart[part] + keysIn[part]; ++k) {
      isEarliest[earliest[k] / 64] |= std::uint64_t{1} << (earliest[k] % 64);
    }
  }
  std::vector<std::uint32_t> firstKey(kShares + 1, 0);
  for (std::size_t share = 0; share < kShares; ++share) {
    std::uint32_t count = 0;
    for (std::size_t w = shareStart(words, share); w < shareStart(words, share + 1); ++w)
      count += static_cast<std::uint32_t>(std::popcount(isEarliest[w]));
    firstKey[share + 1] = firstKey[share] + count;
  }

  // Ids in the order of the earliest ends, each written to its earliest end
  // and with its vertex.
  LineKeys keys;
  keys.keyed.keyCount = firstKey[kShares];
  keys.keyed.ends.resize(segmentCount);
  keys.vertex.resize(keys.keyed.keyCount);
  auto idOf = [&](std::uint32_t end) -> std::uint32_t& {
    SegmentEnds<std::uint32_t>& segment = keys.keyed.ends[end / 2];
    return end % 2 == 0 ? segment.start : segment.end;
  };
  forEachShare(threaded, [&](std::size_t share) {
    std::uint32_t id = firstKey[share];
    for (std::size_t w = shareStart(words, share); w < shareStart(words, share + 1); ++w) {
      for (std::uint64_t bits = isEarliest[w]; bits != 0; bits &= bits - 1) {
        const auto end =
            static_cast<std::uint32_t>(64 * w) + static_cast<std::uint32_t>(std::countr_zero(bits));
        keys.vertex[id] = KeyVertex{vertexOf(end), end};
        idOf(end) = id++;
      }
    }
  });

  // Every part's ids as the global ones, then every end's id; apart, as the
  // first reads ids that the second writes.
  forEachShare(threaded, [&](std::size_t share) {
    const auto [first, last] = partsOf(share);
    for (std::size_t part = first; part < last; ++part) {
      for (std::uint32_t k = partStart[part]; k < partStart[part] + keysIn[part]; ++k)
        earliest[k] = idOf(earliest[k]);
    }
  });
  forEachShare(threaded, [&](std::size_t share) {
    const auto [first, last] = partsOf(share);
    for (std::size_t part = first; part < last; ++part) {
      for (std::uint32_t i = partStart[part]; i < partStart[part + 1]; ++i)
        idOf(staged[i].end) = earliest[partStart[part] + staged[i].slot];
    }
  });
  return keys;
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

// Union-find over point ids whose root is always the smallest id of its set.
class Clusters {
 public:
  explicit Clusters(std::size_t count) : parent_(count) {
    std::iota(parent_.begin(), parent_.end(), std::uint32_t{0});
  }

  std::uint32_t root(std::uint32_t p) {
    while (parent_[p] != p) {
      parent_[p] = parent_[parent_[p]];  // path halving
      p = parent_[p];
    }
    return p;
  }

  void unite(std::uint32_t a, std::uint32_t b) {
    a = root(a);
    b = root(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::uint32_t> parent_;
};

// The grid cell of a coordinate, cells 2 * tolerance wide. At that width two
// points within the tolerance lie in the same or adjacent cells even after
// the rounding of the division; the clamp keeps huge ratios in range (such
// points share edge cells, which stays correct).
std::int64_t cellOf(double value, double width) {
  const double cell = std::floor(value / width);
  constexpr double kLimit = 4503599627370496.0;  // 2^52
  return static_cast<std::int64_t>(std::clamp(cell, -kLimit, kLimit));
}

}  // namespace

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
                     std::span<const std::uint32_t> groups) {
  // Equal points first: the clusters are then made of distinct points, each
  // with its earliest end, and point ids in order of first appearance make the
  // smallest id of a cluster its earliest end.
  LineKeys points = KeyExactly(segments, groups);
  if (tolerance == 0) return points;
  const std::size_t count = points.vertex.size();
  const double width = 2 * tolerance;

  // Cells by (x cell, y cell) and group, and their points in one flat array.
  auto groupOf = [&](std::uint32_t point) {
    return groups.empty() ? 0u : groups[points.vertex[point].source / 2];
  };
  PointKeyTable cellXY(count);
  PointKeyTable cellTable(groups.empty() ? 16 : count);
  // Occupied (x cell, y cell) pairs, hashed into a bitmap small enough to
  // stay in cache: where the tolerance is small next to the spacing of the
  // points, most neighbour cells are empty, and the bitmap says so without a
  // miss in the table. A set bit may be a collision; the table decides.
  std::vector<std::uint64_t> occupied(std::bit_ceil(std::max<std::size_t>(count, 64)) / 8);
  const std::size_t bitMask = occupied.size() * 64 - 1;
  auto bitOf = [&](std::int64_t x, std::int64_t y) {
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>((h ^ (h >> 29)) & bitMask);
  };
  auto cellKey = [&](std::int64_t cx, std::int64_t cy, std::uint32_t group, bool add) {
    const PointKey xy{static_cast<std::uint64_t>(cx), static_cast<std::uint64_t>(cy)};
    const std::size_t bit = bitOf(cx, cy);
    if (add) {
      occupied[bit / 64] |= std::uint64_t{1} << (bit % 64);
    } else if ((occupied[bit / 64] >> (bit % 64) & 1) == 0) {
      return PointKeyTable::kNone;
    }
    std::uint32_t id = add ? cellXY.Intern(xy) : cellXY.Find(xy);
    if (groups.empty() || id == PointKeyTable::kNone) return id;
    const PointKey withGroup{id, group};
    return add ? cellTable.Intern(withGroup) : cellTable.Find(withGroup);
  };
  std::vector<std::uint32_t> cellOfPoint(count);
  std::vector<std::int64_t> cx(count), cy(count);
  for (std::uint32_t p = 0; p < count; ++p) {
    cx[p] = cellOf(points.vertex[p].point.x, width);
    cy[p] = cellOf(points.vertex[p].point.y, width);
    cellOfPoint[p] = cellKey(cx[p], cy[p], groupOf(p), true);
  }
  const std::size_t cellCount = groups.empty() ? cellXY.size() : cellTable.size();
  std::vector<std::uint32_t> cellStart(cellCount + 1, 0);
  for (std::uint32_t c : cellOfPoint) ++cellStart[c + 1];
  std::partial_sum(cellStart.begin(), cellStart.end(), cellStart.begin());
  std::vector<std::uint32_t> cellPoints(count);
  {
    std::vector<std::uint32_t> fill(cellStart.begin(), cellStart.end() - 1);
    for (std::uint32_t p = 0; p < count; ++p) cellPoints[fill[cellOfPoint[p]]++] = p;
  }

  // Every point against the later points of the cells within the tolerance of
  // it, which covers every pair once. A cell is two tolerances wide, so besides
  // its own only one column and one row of neighbours can be that near: which
  // ones follows from where the point lies in its cell, with a margin for the
  // rounding of the division; far out, in cells, all neighbours are searched.
  Clusters clusters(count);
  auto nearSides = [&](double value, std::int64_t cell, int(&sides)[3]) {
    int n = 0;
    sides[n++] = 0;
    constexpr double kMargin = 1.0 / 1024;
    const double offset = value / width - static_cast<double>(cell);
    const bool far = std::abs(static_cast<double>(cell)) > 1e12;
    if (far || offset <= 0.5 + kMargin) sides[n++] = -1;
    if (far || offset >= 0.5 - kMargin) sides[n++] = 1;
    return n;
  };
  for (std::uint32_t p = 0; p < count; ++p) {
    if ((p & 4095) == 0) Checkpoint();
    const Coord a = points.vertex[p].point;
    int xSides[3], ySides[3];
    const int xCount = nearSides(a.x, cx[p], xSides);
    const int yCount = nearSides(a.y, cy[p], ySides);
    for (int i = 0; i < xCount; ++i) {
      for (int j = 0; j < yCount; ++j) {
        const std::uint32_t cell =
            xSides[i] == 0 && ySides[j] == 0
                ? cellOfPoint[p]
                : cellKey(cx[p] + xSides[i], cy[p] + ySides[j], groupOf(p), false);
        if (cell == PointKeyTable::kNone) continue;
        for (std::uint32_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k) {
          const std::uint32_t q = cellPoints[k];
          if (q <= p || clusters.root(p) == clusters.root(q)) continue;
          const Coord b = points.vertex[q].point;
          if (WithinDistance(a.x, a.y, b.x, b.y, tolerance)) clusters.unite(p, q);
        }
      }
    }
  }

  // Keys are the clusters, numbered in order of their earliest point.
  LineKeys keys;
  std::vector<std::uint32_t> keyOfPoint(count);
  for (std::uint32_t p = 0; p < count; ++p) {
    const std::uint32_t root = clusters.root(p);
    if (root == p) {
      keyOfPoint[p] = static_cast<std::uint32_t>(keys.vertex.size());
      keys.vertex.push_back(points.vertex[p]);
    } else {
      keyOfPoint[p] = keyOfPoint[root];
    }
  }
  keys.keyed.keyCount = keys.vertex.size();
  keys.keyed.ends = std::move(points.keyed.ends);
  for (SegmentEnds<std::uint32_t>& e : keys.keyed.ends) {
    e.start = keyOfPoint[e.start];
    e.end = keyOfPoint[e.end];
  }
  return keys;
}

}  // namespace geometry::detail
