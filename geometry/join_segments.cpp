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
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/point_key_table.h"
#include "geometry/rounding.h"

namespace geometry {
namespace detail {
namespace {

// Counts and positions are 16-bit signed values in the joining's contract.
constexpr std::size_t kMaxIndex = 32767;
constexpr std::uint32_t kNone = PointKeyTable::kNone;

// One segment's end points as key ids.
struct SegmentEnds {
  std::uint32_t start;  // key of pts[0]
  std::uint32_t end;    // key of pts[1]
};

// One segment end as listed at its key: the segment and the key of its other
// end. Joining the segment at an open end on this key always moves that end to
// `otherKey`, whichever of the four tests applies.
struct Incidence {
  std::uint32_t segment;   // kNone closes a key's list
  std::uint32_t otherKey;
};

// The rounded point keys of all segments: every segment's ends as key ids,
// each key's output point, and each key's incident segments in ascending
// order, a segment whose two ends share the key listed once.
struct KeyedSegments {
  std::vector<SegmentEnds> ends;
  std::vector<Point3D> keyPoint;       // per key, the rounded point, z = 0
  std::vector<std::uint32_t> firstAt;  // per key, where its list starts
  // All lists, each closed by kNone; filled out of order, so left uninitialised.
  std::unique_ptr<Incidence[]> incidences;
};

// Rounds every end point and gives each distinct rounded point a dense id.
void internKeys(std::span<const LineSegment> segments, KeyedSegments& keyed) {
  keyed.ends.reserve(segments.size());
  keyed.keyPoint.reserve(2 * segments.size());
  PointKeyTable table(2 * segments.size());
  auto intern = [&](const Point3D& p) {
    const double x = RoundToDecimals(p.x);
    const double y = RoundToDecimals(p.y);
    const std::uint32_t id = table.Intern(PointKey{CanonicalBits(x), CanonicalBits(y)});
    if (id == keyed.keyPoint.size()) {
      keyed.keyPoint.push_back(Point3D{static_cast<float>(x), static_cast<float>(y), 0.0f});
    }
    return id;
  };
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t start = intern(segments[s].pts[0]);
    keyed.ends.push_back(SegmentEnds{start, intern(segments[s].pts[1])});
  }
}

// Lists every key's incident segments in ascending order, one flat array.
void listIncidences(KeyedSegments& keyed) {
  const std::size_t keyCount = keyed.keyPoint.size();
  // Count each key's ends, plus one for the entry that closes its list.
  std::vector<std::uint32_t>& fill = keyed.firstAt;
  fill.assign(keyCount + 1, 0);
  for (const SegmentEnds& e : keyed.ends) {
    ++fill[e.start + 1];
    if (e.end != e.start) ++fill[e.end + 1];
  }
  std::uint32_t offset = 0;
  for (std::size_t k = 0; k < keyCount; ++k) {
    offset += fill[k + 1];
    fill[k + 1] = offset + static_cast<std::uint32_t>(k) + 1;  // the start of key k + 1
  }
  keyed.incidences = std::make_unique_for_overwrite<Incidence[]>(offset + keyCount);
  // Fill each list in segment order, using firstAt as a moving cursor.
  for (std::uint32_t s = 0; s < keyed.ends.size(); ++s) {
    const SegmentEnds& e = keyed.ends[s];
    keyed.incidences[fill[e.start]++] = Incidence{s, e.end};
    if (e.end != e.start) keyed.incidences[fill[e.end]++] = Incidence{s, e.start};
  }
  // Each cursor now stands on its list's closing entry; close it and step back.
  for (std::size_t k = keyCount; k-- > 0;) {
    keyed.incidences[fill[k]] = Incidence{kNone, kNone};
    fill[k] = k == 0 ? 0 : fill[k - 1] + 1;
  }
  fill.pop_back();
}

// The unused segments, reachable in ascending index order overall and per key.
class SegmentPool {
 public:
  explicit SegmentPool(KeyedSegments& keyed)
      : incidences_(keyed.incidences.get()), cursor_(keyed.firstAt), used_(keyed.ends.size(), 0) {}

  // Takes the earliest unused segment, or returns kNone when all are used.
  std::uint32_t takeEarliest() {
    while (nextUnused_ < used_.size() && used_[nextUnused_]) ++nextUnused_;
    if (nextUnused_ == used_.size()) return kNone;
    used_[nextUnused_] = 1;
    return static_cast<std::uint32_t>(nextUnused_);
  }

  // The earliest unused segment with an end at `key` (segment kNone if there is
  // none); moves the key's cursor past the used ones.
  Incidence earliestTouching(std::uint32_t key) {
    std::uint32_t& at = cursor_[key];
    while (incidences_[at].segment != kNone && used_[incidences_[at].segment]) ++at;
    return incidences_[at];
  }

  bool isUsed(std::uint32_t segment) const { return used_[segment]; }
  void markUsed(std::uint32_t segment) { used_[segment] = 1; }

 private:
  const Incidence* incidences_;
  std::vector<std::uint32_t>& cursor_;  // per key, first entry not known used
  std::vector<std::uint8_t> used_;  // bytes, not bits: this is the hottest lookup
  std::size_t nextUnused_ = 0;
};

// The chain being grown, as its vertices: those the head added (newest last),
// the first segment's two ends, and those the tail added (newest last).
struct Chain {
  std::vector<std::uint32_t> headward;
  std::uint32_t firstStart = kNone;
  std::uint32_t firstEnd = kNone;
  std::vector<std::uint32_t> tailward;

  std::size_t itemCount() const { return 1 + headward.size() + tailward.size(); }
};

// Grows the chain from its first segment until no unused segment touches an
// open end. Each step joins the earliest unused segment touching either end,
// at the head when it touches the head (a segment that closes the loop thus
// joins at the head), else at the tail, turned round as needed.
void growChain(SegmentPool& segmentPool, Chain& chain) {
  std::uint32_t headKey = chain.firstStart;
  std::uint32_t tailKey = chain.firstEnd;
  Incidence atHead = segmentPool.earliestTouching(headKey);
  Incidence atTail = segmentPool.earliestTouching(tailKey);
  while (true) {
    // A segment on both ends is in both lists, so the smaller is taken at the
    // head exactly when it touches the head.
    if (atHead.segment <= atTail.segment) {
      if (atHead.segment == kNone) return;
      segmentPool.markUsed(atHead.segment);
      headKey = atHead.otherKey;
      chain.headward.push_back(headKey);
      atHead = segmentPool.earliestTouching(headKey);
      if (atTail.segment != kNone && segmentPool.isUsed(atTail.segment)) {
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
  auto write = [&](std::uint32_t key) {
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
  for (std::uint32_t first = segmentPool.takeEarliest(); first != kNone;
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
