// Joining segments into polylines in linear time.
//
// The joining is defined by a simple scan: keep the unused segments in input
// order, and after every join take the first one that touches an open end of
// the chain. That first one is exactly the unused segment of smallest index
// among those incident to headKey or tailKey, so instead of rescanning we keep,
// for every point key, its incident segments in ascending order with a cursor
// past the used ones. Cursors only move forward, so a whole call costs O(n)
// after the keys are built.
//
// Keys are dense ids of the rounded coordinates instead of text. The key text of
// a coordinate is the shortest decimal that reads back as its rounded double, so
// two texts are equal exactly when the rounded doubles are (with every NaN one
// value, writing "nan", and -0 already rounded to +0); a point's text is its two
// coordinate texts joined by ",", which no coordinate text contains. Reading the
// text back gives the rounded double again, so each output coordinate is that
// double stored as a float.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/point_key_table.h"
#include "geometry/rounding.h"

namespace geometry {
namespace detail {
namespace {

// Counts and positions are 16-bit signed values in the joining's contract.
constexpr std::size_t kMaxIndex = 32767;

// Segment indices and key ids. At most 32767 segments have at most 65534
// distinct end point keys, so both fit 16 bits, which keeps the walk's whole
// working set near the size of a core's own cache.
using Index = std::uint16_t;
constexpr Index kNoIndex = 0xFFFF;

// One segment's end points as key ids.
struct SegmentEnds {
  Index start;  // key of pts[0]
  Index end;    // key of pts[1]
};

// One segment as listed at a key. Joining it at an open end on that key always
// moves the end to its other key, whichever of the four tests applies, so that
// is all the walk needs of it.
struct Incidence {
  Index segment;  // kNoIndex closes a key's list
  Index otherKey;
};

// The rounded point keys of all segments: every segment's ends as key ids,
// each key's output point, and each key's incident segments in ascending
// order, a segment whose two ends share the key listed once.
struct KeyedSegments {
  std::vector<SegmentEnds> ends;
  std::vector<Point3D> keyPoint;      // per key, the rounded point, z = 0
  std::vector<std::uint32_t> cursor;  // per key, where its list starts
  // All lists one after another, each closed by kNoIndex; filled out of order,
  // so left uninitialised at first.
  std::unique_ptr<Incidence[]> incidences;
};

// Rounds every end point and gives each distinct rounded point a dense id.
void internKeys(std::span<const LineSegment> segments, KeyedSegments& keyed) {
  keyed.ends.reserve(segments.size());
  keyed.keyPoint.reserve(2 * segments.size());
  PointKeyTable table(2 * segments.size());
  auto intern = [&](const Point3D& p) {
    const PointKey key{CanonicalBits(RoundToDecimals(p.x)), CanonicalBits(RoundToDecimals(p.y))};
    const std::uint32_t id = table.Intern(key);
    if (id == keyed.keyPoint.size()) {
      // The point read back from the key: a NaN reads back as the plain one.
      keyed.keyPoint.push_back(Point3D{static_cast<float>(std::bit_cast<double>(key.x)),
                                       static_cast<float>(std::bit_cast<double>(key.y)), 0.0f});
    }
    return static_cast<Index>(id);
  };
  for (const LineSegment& segment : segments) {
    const Index start = intern(segment.pts[0]);
    keyed.ends.push_back(SegmentEnds{start, intern(segment.pts[1])});
  }
}

// Lists every key's incident segments in ascending order, one flat array.
void listIncidences(KeyedSegments& keyed) {
  const std::size_t keyCount = keyed.keyPoint.size();
  // Each key's list holds its ends plus the entry that closes it.
  std::vector<std::uint32_t>& fill = keyed.cursor;
  fill.assign(keyCount, 1);
  for (const SegmentEnds& e : keyed.ends) {
    ++fill[e.start];
    if (e.end != e.start) ++fill[e.end];
  }
  std::uint32_t size = 0;
  for (std::uint32_t& at : fill) size += std::exchange(at, size);
  keyed.incidences = std::make_unique_for_overwrite<Incidence[]>(size);
  Incidence* incidences = keyed.incidences.get();
  for (std::size_t s = 0; s < keyed.ends.size(); ++s) {
    const SegmentEnds e = keyed.ends[s];
    const auto segment = static_cast<Index>(s);
    incidences[fill[e.start]++] = Incidence{segment, e.end};
    if (e.end != e.start) incidences[fill[e.end]++] = Incidence{segment, e.start};
  }
  // Each fill position now stands on its list's closing entry: close the list
  // and step back to its start, which is one past the previous key's close.
  for (std::size_t k = keyCount; k-- > 0;) {
    incidences[fill[k]] = Incidence{kNoIndex, kNoIndex};
    fill[k] = k == 0 ? 0 : fill[k - 1] + 1;
  }
}

// The unused segments, reachable in ascending index order overall and per key.
class SegmentPool {
 public:
  explicit SegmentPool(KeyedSegments& keyed)
      : incidences_(keyed.incidences.get()), cursor_(keyed.cursor), used_(keyed.ends.size(), 0) {}

  // Takes the earliest unused segment, or returns kNoIndex when all are used.
  Index takeEarliest() {
    while (nextUnused_ < used_.size() && used_[nextUnused_]) ++nextUnused_;
    if (nextUnused_ == used_.size()) return kNoIndex;
    used_[nextUnused_] = 1;
    return static_cast<Index>(nextUnused_);
  }

  // The earliest unused segment with an end at `key` (segment kNoIndex if
  // none); moves the key's cursor past the used ones, so each is passed once.
  Incidence earliestTouching(Index key) {
    std::uint32_t& at = cursor_[key];
    while (incidences_[at].segment != kNoIndex && used_[incidences_[at].segment]) ++at;
    return incidences_[at];
  }

  bool isUsed(Index segment) const { return used_[segment] != 0; }
  void markUsed(Index segment) { used_[segment] = 1; }

 private:
  const Incidence* incidences_;
  std::vector<std::uint32_t>& cursor_;  // per key, the first entry not known used
  std::vector<std::uint8_t> used_;      // bytes, not bits: the hottest lookup
  std::size_t nextUnused_ = 0;
};

// The chain being grown, as its vertices: those the head added (newest last),
// the first segment's two ends, and those the tail added (newest last).
struct Chain {
  std::vector<Index> headward;
  Index firstStart = kNoIndex;
  Index firstEnd = kNoIndex;
  std::vector<Index> tailward;

  std::size_t itemCount() const { return 1 + headward.size() + tailward.size(); }
};

// Grows the chain from its first segment until no unused segment touches an
// open end. Each step joins the earliest unused segment touching either end,
// at the head when it touches the head (a segment that closes the loop thus
// joins at the head), else at the tail, turned round as needed.
void growChain(SegmentPool& segmentPool, Chain& chain) {
  Index headKey = chain.firstStart;
  Index tailKey = chain.firstEnd;
  Incidence atHead = segmentPool.earliestTouching(headKey);
  Incidence atTail = segmentPool.earliestTouching(tailKey);
  while (true) {
    // A segment on both ends is in both lists, so the smaller is taken at the
    // head exactly when it touches the head.
    if (atHead.segment <= atTail.segment) {
      if (atHead.segment == kNoIndex) return;
      segmentPool.markUsed(atHead.segment);
      headKey = atHead.otherKey;
      chain.headward.push_back(headKey);
      atHead = segmentPool.earliestTouching(headKey);
      if (atTail.segment != kNoIndex && segmentPool.isUsed(atTail.segment)) {
        atTail = segmentPool.earliestTouching(tailKey);
      }
    } else {
      segmentPool.markUsed(atTail.segment);
      tailKey = atTail.otherKey;
      chain.tailward.push_back(tailKey);
      atTail = segmentPool.earliestTouching(tailKey);
      // The head's candidate is a different segment, still unused.
    }
  }
}

// Appends the chain's vertices from head to tail as a new polyline. A chain of
// 32767 segments overflows the 16-bit position after its first 32767 points.
void extractPolyline(const KeyedSegments& keyed, const Chain& chain,
                     std::vector<Polyline>& polylines) {
  const std::size_t items = chain.itemCount();
  const std::size_t written = items >= kMaxIndex ? kMaxIndex : items + 1;
  std::vector<Point3D>& pts = polylines.emplace_back().pts;
  pts.reserve(written);
  auto write = [&](Index key) {
    if (pts.size() < written) pts.push_back(keyed.keyPoint[key]);
  };
  std::for_each(chain.headward.rbegin(), chain.headward.rend(), write);
  write(chain.firstStart);
  write(chain.firstEnd);
  std::for_each(chain.tailward.begin(), chain.tailward.end(), write);
  if (items >= kMaxIndex) {
    throw std::overflow_error("JoinSegments: a chain of " + std::to_string(items) +
                              " segments overflows the 16-bit item position (at most " +
                              std::to_string(kMaxIndex - 1) + " segments per chain)");
  }
}

}  // namespace
}  // namespace detail

void JoinSegments(std::span<const LineSegment> segments, std::vector<Polyline>& polylines) {
  using namespace detail;
  if (segments.empty()) return;
  if (segments.size() > kMaxIndex) {
    throw std::overflow_error("JoinSegments: " + std::to_string(segments.size()) +
                              " segments overflow the 16-bit segment index (at most " +
                              std::to_string(kMaxIndex) + " segments)");
  }
  KeyedSegments keyed;
  internKeys(segments, keyed);
  listIncidences(keyed);
  SegmentPool segmentPool(keyed);
  polylines.clear();
  // Only the newest chain ever changes and each is extracted as soon as it is
  // complete, so one chain's storage, reused, holds all of them in turn.
  Chain chains;
  for (Index first = segmentPool.takeEarliest(); first != kNoIndex;
       first = segmentPool.takeEarliest()) {
    chains.headward.clear();
    chains.tailward.clear();
    chains.firstStart = keyed.ends[first].start;
    chains.firstEnd = keyed.ends[first].end;
    growChain(segmentPool, chains);
    extractPolyline(keyed, chains, polylines);
  }
}

}  // namespace geometry
