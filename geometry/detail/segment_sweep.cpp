#include "geometry/detail/segment_sweep.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <queue>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace geometry::detail {

std::atomic<std::size_t>& ProcessSweepCount() {
  static std::atomic<std::size_t> count{0};
  return count;
}

namespace {

struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{p.first} << 32 | p.second) *
                                      0x9E3779B97F4A7C15ull);
  }
};

// A point of the sweep: a vertex or a crossing (an index in the crossings).
struct Event {
  bool isVertex;
  std::uint32_t index;
};

class Sweep {
 public:
  Sweep(std::span<const Coord> vertices, std::span<const SweepSegment> segments, SweepWork& work)
      : vertices_(vertices), segments_(segments), work_(work), status_(Less{this}) {}

  void Run(const std::function<void(const SweepMeeting&)>& meet) {
    std::vector<std::uint32_t> order(vertices_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const Coord p = vertices_[a], q = vertices_[b];
      return p.x < q.x || (p.x == q.x && p.y < q.y);
    });
    // The segments starting at each vertex, as offsets into one array.
    std::vector<std::uint32_t> startOffsets(vertices_.size() + 1, 0), starts(segments_.size());
    for (const SweepSegment& s : segments_) ++startOffsets[s.left + 1];
    std::partial_sum(startOffsets.begin(), startOffsets.end(), startOffsets.begin());
    {
      std::vector<std::uint32_t> fill(startOffsets.begin(), startOffsets.end() - 1);
      for (std::uint32_t s = 0; s < segments_.size(); ++s) starts[fill[segments_[s].left]++] = s;
    }
    where_.resize(segments_.size());
    auto later = [this](std::uint32_t a, std::uint32_t b) {
      return Compare(Event{false, a}, Event{false, b}) > 0;
    };
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(later)> crossings(
        later);
    std::vector<std::uint32_t> block, interiors, entering;
    std::size_t next = 0;
    while (next < order.size() || !crossings.empty()) {
      Event event{};
      if (next < order.size() &&
          (crossings.empty() ||
           Compare(Event{true, order[next]}, Event{false, crossings.top()}) <= 0)) {
        event = Event{true, order[next++]};
      } else {
        event = Event{false, crossings.top()};
      }
      while (!crossings.empty() && Compare(event, Event{false, crossings.top()}) == 0) {
        crossings.pop();
      }
      ++work_.events;
      current_ = event;
      // The segments through the point lie together in the status.
      block.clear();
      interiors.clear();
      for (auto it = status_.lower_bound(Probe{}); it != status_.end() && Side(*it) == 0; ++it) {
        block.push_back(*it);
        if (!event.isVertex || segments_[*it].right != event.index) interiors.push_back(*it);
      }
      if (!interiors.empty()) {
        meet(SweepMeeting{event.isVertex ? event.index : 0,
                          event.isVertex ? nullptr : &crossings_[event.index], interiors});
      }
      for (const std::uint32_t s : block) status_.erase(where_[s]);
      entering.assign(interiors.begin(), interiors.end());
      if (event.isVertex) {
        entering.insert(entering.end(), starts.begin() + startOffsets[event.index],
                        starts.begin() + startOffsets[event.index + 1]);
      }
      for (const std::uint32_t s : entering) {
        inserting_ = s;
        where_[s] = status_.insert(s).first;
      }
      inserting_ = kNone;
      auto low = status_.lower_bound(Probe{});
      if (entering.empty()) {
        if (low != status_.begin() && low != status_.end()) {
          Check(*std::prev(low), *low, crossings);
        }
        continue;
      }
      auto high = low;
      while (std::next(high) != status_.end() && Side(*std::next(high)) == 0) ++high;
      if (low != status_.begin()) Check(*std::prev(low), *low, crossings);
      if (std::next(high) != status_.end()) Check(*high, *std::next(high), crossings);
    }
  }

 private:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  struct Probe {};  // the current point, as a key of the status

  // The sign of a's position minus b's in (x, y) order.
  int Compare(Event a, Event b) const {
    const Coord* p = PointOf(a);
    const Coord* q = PointOf(b);
    if (p != nullptr && q != nullptr) {
      if (p->x != q->x) return p->x < q->x ? -1 : 1;
      if (p->y != q->y) return p->y < q->y ? -1 : 1;
      return 0;
    }
    if (p == nullptr && q == nullptr) {
      const Crossing &c = crossings_[a.index], &d = crossings_[b.index];
      if (std::minmax(c.first, c.second) == std::minmax(d.first, d.second)) return 0;
      const int x = CompareCoordinate(c, d, 0);
      return x != 0 ? x : CompareCoordinate(c, d, 1);
    }
    // One rational point against a pair of doubles.
    const bool flip = p != nullptr;
    const Crossing& c = crossings_[flip ? b.index : a.index];
    const Coord at = flip ? *p : *q;
    int s = CompareCoordinate(c, 0, at.x);
    if (s == 0) s = CompareCoordinate(c, 1, at.y);
    return flip ? -s : s;
  }

  // The event's point when it is a pair of doubles, else null.
  const Coord* PointOf(Event e) const {
    if (e.isVertex) return &vertices_[e.index];
    const Crossing& c = crossings_[e.index];
    return c.form == kFormDoubles ? &c.at : nullptr;
  }

  // The side of the current point against segment s's line: 1 above.
  int Side(std::uint32_t s) const {
    ++work_.sideTests;
    const Coord a = vertices_[segments_[s].left], b = vertices_[segments_[s].right];
    if (const Coord* p = PointOf(current_)) return Orientation(a, b, *p);
    // The two segments that made a crossing pass through it.
    const Crossing& c = crossings_[current_.index];
    if (s == c.first || s == c.second) return 0;
    return Orientation(a, b, c);
  }

  // Whether s, which passes through the current point, lies below t just
  // after it: below the point, or through it with a lower direction (a
  // vertical segment is the highest); one line's segments by index.
  bool Below(std::uint32_t s, std::uint32_t t) const {
    const int side = Side(t);
    if (side != 0) return side < 0;
    ++work_.sideTests;
    const int turn = Orientation(vertices_[segments_[t].left], vertices_[segments_[t].right],
                                 vertices_[segments_[s].right]);
    return turn != 0 ? turn < 0 : s < t;
  }

  struct Less {
    using is_transparent = void;
    const Sweep* sweep;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      if (a == sweep->inserting_) return sweep->Below(a, b);
      if (b == sweep->inserting_) return !sweep->Below(b, a);
      return a < b;  // never asked: the status compares only the key it inserts
    }
    bool operator()(std::uint32_t a, Probe) const { return sweep->Side(a) > 0; }
    bool operator()(Probe, std::uint32_t a) const { return sweep->Side(a) < 0; }
  };

  // Queues the crossing of two neighbours' interiors when it lies ahead.
  template <class Queue>
  void Check(std::uint32_t a, std::uint32_t b, Queue& queue) {
    ++work_.pairTests;
    const Coord al = vertices_[segments_[a].left], ar = vertices_[segments_[a].right];
    const Coord bl = vertices_[segments_[b].left], br = vertices_[segments_[b].right];
    if (Orientation(al, ar, bl) * Orientation(al, ar, br) >= 0) return;
    if (Orientation(bl, br, al) * Orientation(bl, br, ar) >= 0) return;
    // Neighbours meet again after others leave them; their crossing is
    // queued once.
    if (!queued_.insert(std::minmax(a, b)).second) return;
    crossings_.push_back(MakeCrossing(al, ar, bl, br));
    crossings_.back().first = a;
    crossings_.back().second = b;
    const auto index = static_cast<std::uint32_t>(crossings_.size() - 1);
    if (Compare(Event{false, index}, current_) > 0) {
      queue.push(index);
    } else {
      crossings_.pop_back();
    }
  }

  std::span<const Coord> vertices_;
  std::span<const SweepSegment> segments_;
  SweepWork& work_;
  std::vector<Crossing> crossings_;
  std::unordered_set<std::pair<std::uint32_t, std::uint32_t>, PairHash> queued_;
  Event current_{true, 0};
  std::uint32_t inserting_ = kNone;
  std::set<std::uint32_t, Less> status_;
  std::vector<std::set<std::uint32_t, Less>::iterator> where_;
};

}  // namespace

void SweepSegments(std::span<const Coord> vertices, std::span<const SweepSegment> segments,
                   const std::function<void(const SweepMeeting&)>& meet, SweepWork* work) {
  ProcessSweepCount().fetch_add(1, std::memory_order_relaxed);
  SweepWork local;
  Sweep sweep(vertices, segments, work != nullptr ? *work : local);
  sweep.Run(meet);
}

}  // namespace geometry::detail
