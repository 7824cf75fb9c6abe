#include "geometry/end_gaps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

#include "geometry/bit_cast.h"
#include "geometry/detail/exact_distance.h"

namespace geometry {
namespace {

// A point's bits, -0 as 0, with its line's group, so that equal points of
// one group sort together.
struct PointBits {
  std::uint64_t x;
  std::uint64_t y;
  std::uint32_t group;
  bool operator==(const PointBits&) const = default;
};
PointBits BitsOf(Coord p, std::uint32_t group) {
  return {BitCast<std::uint64_t>(p.x == 0 ? 0.0 : p.x),
          BitCast<std::uint64_t>(p.y == 0 ? 0.0 : p.y), group};
}
bool operator<(const PointBits& a, const PointBits& b) {
  return std::tie(a.x, a.y, a.group) < std::tie(b.x, b.y, b.group);
}

// A k-d tree over points, stored in place: the median of each range splits
// it, on x at even depths and y at odd ones.
class NearestTree {
 public:
  explicit NearestTree(std::span<const Coord> points) : points_(points), order_(points.size()) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    Build(0, order_.size(), 0);
  }

  // The nearest point to points[self] other than itself.
  std::pair<std::size_t, double> NearestOther(std::size_t self) const {
    Best best{self, std::numeric_limits<double>::infinity()};
    Search(0, order_.size(), 0, self, best);
    return {best.index, best.distance};
  }

 private:
  struct Best {
    std::size_t index;
    double distance;
  };
  static double Axis(Coord p, int depth) { return depth % 2 == 0 ? p.x : p.y; }

  void Build(std::size_t begin, std::size_t end, int depth) {
    if (end - begin < 2) return;
    const std::size_t mid = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                     order_.begin() + static_cast<std::ptrdiff_t>(mid),
                     order_.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t a, std::size_t b) {
                       return Axis(points_[a], depth) < Axis(points_[b], depth);
                     });
    Build(begin, mid, depth + 1);
    Build(mid + 1, end, depth + 1);
  }

  void Search(std::size_t begin, std::size_t end, int depth, std::size_t self, Best& best) const {
    if (begin >= end) return;
    const std::size_t mid = begin + (end - begin) / 2;
    const std::size_t here = order_[mid];
    const Coord q = points_[self];
    if (here != self) {
      const double d = std::hypot(points_[here].x - q.x, points_[here].y - q.y);
      if (d < best.distance || (d == best.distance && here < best.index) || best.index == self) {
        best = {here, d};
      }
    }
    const double split = Axis(points_[here], depth);
    const double side = Axis(q, depth) - split;
    const auto [nearBegin, nearEnd, farBegin, farEnd] =
        side < 0 ? std::array{begin, mid, mid + 1, end} : std::array{mid + 1, end, begin, mid};
    Search(nearBegin, nearEnd, depth + 1, self, best);
    // Equal distances still go across, so that the lower index wins a tie.
    if (std::abs(side) <= best.distance) Search(farBegin, farEnd, depth + 1, self, best);
  }

  std::span<const Coord> points_;
  std::vector<std::size_t> order_;
};

}  // namespace

DanglingEnds FindEndGaps(const JoinedLines& lines, std::span<const std::uint32_t> lineGroups) {
  const auto groupOf = [&](std::size_t line) { return lineGroups.empty() ? 0 : lineGroups[line]; };
  // The points of open lines' ends, sorted, and how many vertices of their
  // group each has (a closed line's last, its first again, left out). Only
  // ends can dangle, and a join leaves far fewer lines than vertices: one
  // search per vertex among the ends is several times faster than hashing
  // every vertex.
  std::vector<PointBits> endPoints;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    if (lines.closed[line]) continue;
    endPoints.push_back(BitsOf(lines.points[lines.offsets[line]], groupOf(line)));
    endPoints.push_back(BitsOf(lines.points[lines.offsets[line + 1] - 1], groupOf(line)));
  }
  std::sort(endPoints.begin(), endPoints.end());
  endPoints.erase(std::unique(endPoints.begin(), endPoints.end()), endPoints.end());
  std::vector<std::uint32_t> counts(endPoints.size(), 0);
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const std::size_t end = lines.offsets[line + 1] - (lines.closed[line] ? 1 : 0);
    for (std::size_t v = lines.offsets[line]; v < end; ++v) {
      const PointBits point = BitsOf(lines.points[v], groupOf(line));
      const auto at = std::lower_bound(endPoints.begin(), endPoints.end(), point);
      if (at != endPoints.end() && *at == point) {
        ++counts[static_cast<std::size_t>(at - endPoints.begin())];
      }
    }
  }
  const auto uses = [&](const PointBits& point) {
    return counts[static_cast<std::size_t>(
        std::lower_bound(endPoints.begin(), endPoints.end(), point) - endPoints.begin())];
  };
  DanglingEnds ends;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    if (lines.closed[line]) continue;
    const std::size_t first = lines.offsets[line];
    const std::size_t last = lines.offsets[line + 1] - 1;
    for (const std::size_t v : {first, last}) {
      if (uses(BitsOf(lines.points[v], groupOf(line))) != 1) continue;
      ends.points.push_back(lines.points[v]);
      ends.lines.push_back(line);
      ends.tail.push_back(v == last ? 1 : 0);
    }
  }
  // Each group's ends, in their order, searched apart from the others'.
  std::vector<std::size_t> order(ends.points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return groupOf(ends.lines[a]) < groupOf(ends.lines[b]);
  });
  std::vector<Coord> points;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin;
    while (end < order.size() &&
           groupOf(ends.lines[order[end]]) == groupOf(ends.lines[order[begin]])) {
      ++end;
    }
    if (end - begin >= 2) {
      points.clear();
      for (std::size_t k = begin; k < end; ++k) points.push_back(ends.points[order[k]]);
      const NearestTree tree(points);
      for (std::size_t k = 0; k < points.size(); ++k) {
        const auto [nearest, distance] = tree.NearestOther(k);
        const std::size_t e = order[begin + k], o = order[begin + nearest];
        ends.gaps.push_back({std::min(e, o), std::max(e, o), distance});
      }
    }
    begin = end;
  }
  std::sort(ends.gaps.begin(), ends.gaps.end(), [](const EndGap& a, const EndGap& b) {
    return std::tie(a.distance, a.from, a.to) < std::tie(b.distance, b.from, b.to);
  });
  ends.gaps.erase(std::unique(ends.gaps.begin(), ends.gaps.end(),
                              [](const EndGap& a, const EndGap& b) {
                                return a.from == b.from && a.to == b.to;
                              }),
                  ends.gaps.end());
  return ends;
}

double ToleranceClosing(std::span<const EndGap> gaps, std::span<const Coord> points, double below) {
  double tolerance = 0;
  for (const EndGap& gap : gaps) {
    if (!(gap.distance <= below) || !std::isfinite(gap.distance)) continue;
    const Coord a = points[gap.from];
    const Coord b = points[gap.to];
    // The rounded distance may fall short of the exact one by an ulp or so.
    double d = gap.distance;
    while (!detail::WithinDistance(a.x, a.y, b.x, b.y, d)) {
      d = std::nextafter(d, std::numeric_limits<double>::infinity());
    }
    tolerance = std::max(tolerance, d);
  }
  return tolerance;
}

}  // namespace geometry
