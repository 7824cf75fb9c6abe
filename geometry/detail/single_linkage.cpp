#include "geometry/detail/single_linkage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "geometry/detail/exact_distance.h"
#include "geometry/detail/point_key_table.h"

namespace geometry::detail {
namespace {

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

// The exponent e of the grid's side 2^e: the largest power of two whose
// square's diagonal is at most d, so that a cell's points are all within d of
// each other and d / 2^e lies in [sqrt 2, 2 sqrt 2). A power of two makes the
// cell of a coordinate exact. Below the subnormal range's unit it stays at
// that unit, where a cell holds a single value.
int SideExponent(double d) {
  int p = 0;
  const double f = std::frexp(d, &p);  // d = f 2^p with 1/2 <= f < 1
  return std::max(std::fma(f, f, -0.5) >= 0 ? p - 1 : p - 2, -1074);
}

// A cell's position on one axis: floor(x / 2^e), exact. Where the quotient
// overflows (a tiny d, a coordinate far out) neighbouring doubles are further
// apart than d, so only equal coordinates can be near: the coordinate itself
// is the position, marked far, and has no neighbours on that axis.
struct AxisKey {
  double value;
  bool far;
};

AxisKey AxisKeyOf(double x, int e) {
  const double t = std::ldexp(x, -e);
  if (!std::isfinite(t)) return {x + 0.0, true};
  double k = std::floor(t);
  if (k == 0 && x < 0) k = -1;  // a quotient that underflowed to -0
  return {k + 0.0, false};
}

// The next position after an integer-valued k: k + 1, or where doubles lie
// further apart than 1, the next double.
double NextKey(double k) {
  const double next = k + 1;
  return next > k ? next : std::nextafter(k, std::numeric_limits<double>::infinity());
}

struct Cell {
  AxisKey x, y;
  std::uint32_t group;
  std::uint32_t begin, end;  // its points in the flat array
  double minX, maxX, minY, maxY;
};

struct UV {
  double u, v;
};

// Half-open ranges of upper points (rows) and lower points (columns).
struct Task {
  std::size_t rows0, rows1, cols0, cols1;
};

class Linker {
 public:
  Linker(std::span<const Coord> points, std::span<const std::uint32_t> groups, double d,
         LinkWork& work)
      : points_(points), d_(d), e_(SideExponent(d)), reach_(std::ldexp(d, -e_)), work_(work) {
    build(groups);
  }

  std::vector<std::uint32_t> run() {
    Clusters clusters(points_.size());
    // A cell is one cluster: its points are within d of each other.
    for (const Cell& c : cells_) {
      for (std::uint32_t k = c.begin + 1; k < c.end; ++k)
        clusters.unite(members_[c.begin], members_[k]);
    }
    for (std::uint32_t id = 0; id < cells_.size(); ++id) {
      const Cell& c = cells_[id];
      forEachLaterNeighbour(c, [&](std::uint32_t other) {
        const Cell& n = cells_[other];
        if (clusters.root(members_[c.begin]) == clusters.root(members_[n.begin])) return;
        if (linked(c, n)) clusters.unite(members_[c.begin], members_[n.begin]);
      });
    }
    std::vector<std::uint32_t> roots(points_.size());
    for (std::uint32_t p = 0; p < roots.size(); ++p) roots[p] = clusters.root(p);
    return roots;
  }

 private:
  // Cells by position and group, each with its points (ascending) and their
  // bounding box. Occupied positions are also hashed into a bitmap small
  // enough to stay in cache: where d is small next to the spacing of the
  // points, most neighbour positions are empty, and the bitmap says so
  // without a miss in the table. A set bit may be a collision; the table
  // decides.
  void build(std::span<const std::uint32_t> groups) {
    const std::size_t count = points_.size();
    std::vector<AxisKey> xs(count), ys(count);
    bool anyFar = false;
    for (std::size_t p = 0; p < count; ++p) {
      xs[p] = AxisKeyOf(points_[p].x, e_);
      ys[p] = AxisKeyOf(points_[p].y, e_);
      anyFar = anyFar || xs[p].far || ys[p].far;
    }
    // A far position and a near one may have the same value; the second
    // table tells them apart, with the group.
    twoLevel_ = !groups.empty() || anyFar;
    positions_ = PointKeyTable(count);
    withGroup_ = PointKeyTable(twoLevel_ ? count : 1);
    occupied_.assign(std::bit_ceil(std::max<std::size_t>(count, 64)) / 8, 0);
    bitMask_ = occupied_.size() * 64 - 1;
    std::vector<std::uint32_t> cellOf(count);
    for (std::uint32_t p = 0; p < count; ++p) {
      const std::uint32_t group = groups.empty() ? 0 : groups[p];
      const std::size_t bit = bitOf(xs[p].value, ys[p].value);
      occupied_[bit / 64] |= std::uint64_t{1} << (bit % 64);
      std::uint32_t id = positions_.Intern(positionKey(xs[p].value, ys[p].value));
      if (twoLevel_) id = withGroup_.Intern(groupKey(id, xs[p], ys[p], group));
      if (id == cells_.size()) {
        const Coord& a = points_[p];
        cells_.push_back(Cell{xs[p], ys[p], group, 0, 0, a.x, a.x, a.y, a.y});
      }
      Cell& c = cells_[id];
      c.minX = std::min(c.minX, points_[p].x);
      c.maxX = std::max(c.maxX, points_[p].x);
      c.minY = std::min(c.minY, points_[p].y);
      c.maxY = std::max(c.maxY, points_[p].y);
      ++c.end;
      cellOf[p] = id;
    }
    std::uint32_t at = 0;
    for (Cell& c : cells_) {
      c.begin = at;
      at += c.end;
      c.end = c.begin;
    }
    members_.resize(count);
    for (std::uint32_t p = 0; p < count; ++p) members_[cells_[cellOf[p]].end++] = p;
  }

  static PointKey positionKey(double x, double y) {
    return PointKey{std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y)};
  }

  static PointKey groupKey(std::uint32_t position, AxisKey x, AxisKey y, std::uint32_t group) {
    return PointKey{position, group | std::uint64_t{x.far} << 32 | std::uint64_t{y.far} << 33};
  }

  std::size_t bitOf(double x, double y) const {
    const std::uint64_t h = std::bit_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                            std::bit_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>((h ^ (h >> 29)) & bitMask_);
  }

  // The cell at a position in c's group with c's far marks, or kNone.
  std::uint32_t find(const Cell& c, double x, double y) const {
    const std::size_t bit = bitOf(x, y);
    if ((occupied_[bit / 64] >> (bit % 64) & 1) == 0) return PointKeyTable::kNone;
    const std::uint32_t id = positions_.Find(positionKey(x, y));
    if (!twoLevel_ || id == PointKeyTable::kNone) return id;
    return withGroup_.Find(groupKey(id, c.x, c.y, c.group));
  }

  // The positions on one axis that may hold a point within d of [low, high],
  // the extent of a cell at `key`: floor((low - d) / 2^e) to floor((high +
  // d) / 2^e), and never more than 3 from the key, as d < 2 sqrt 2 * 2^e. A
  // double at or past a real bound is at or past its rounding, so the
  // rounded bounds still hold every such position.
  std::pair<double, double> span(AxisKey key, double low, double high) const {
    if (key.far) return {key.value, key.value};
    double first = key.value - 3, last = key.value + 3;
    const AxisKey from = AxisKeyOf(low - d_, e_), to = AxisKeyOf(high + d_, e_);
    if (!from.far) first = std::max(first, from.value);
    if (!to.far) last = std::min(last, to.value);
    return {first, last};
  }

  // Calls f(cell) for every cell after c in (y, x) order of positions whose
  // square may hold a point within d of c's box. Every pair of cells with
  // points within d is met once, from the earlier of the two.
  template <typename F>
  void forEachLaterNeighbour(const Cell& c, const F& f) {
    const auto [x0, x1] = span(c.x, c.minX, c.maxX);
    const auto [y0, y1] = span(c.y, c.minY, c.maxY);
    // The distance from c's box to a square, in sides, where the box lies
    // near enough to 0 for the quotients to be exact to 2^-12; the margin
    // keeps the rounding from dropping a square that is within d.
    const bool prune =
        !c.x.far && !c.y.far && std::abs(c.x.value) < 0x1p40 && std::abs(c.y.value) < 0x1p40;
    const double bx0 = std::ldexp(c.minX, -e_), bx1 = std::ldexp(c.maxX, -e_);
    const double by0 = std::ldexp(c.minY, -e_), by1 = std::ldexp(c.maxY, -e_);
    const double limit = reach_ * reach_ * (1 + 1e-12);
    auto gap = [](double square, double low, double high) {
      return std::max(0.0, std::max(square - high, low - (square + 1)) - 0x1p-10);
    };
    for (double y = y0; y <= y1; y = NextKey(y)) {
      if (y < c.y.value) continue;
      const double gy = prune ? gap(y, by0, by1) : 0;
      for (double x = x0; x <= x1; x = NextKey(x)) {
        if (y == c.y.value && x <= c.x.value) continue;
        if (prune) {
          const double gx = gap(x, bx0, bx1);
          if (gx * gx + gy * gy > limit) continue;
        }
        ++work_.cellProbes;
        const std::uint32_t other = find(c, x, y);
        if (other != PointKeyTable::kNone) f(other);
      }
    }
  }

  bool within(const Coord& a, const Coord& b) {
    ++work_.distanceTests;
    return WithinDistance(a.x, a.y, b.x, b.y, d_);
  }

  // Whether some point of c is within d of some point of n.
  bool linked(const Cell& c, const Cell& n) {
    const std::span<const std::uint32_t> cs(members_.data() + c.begin, c.end - c.begin);
    const std::span<const std::uint32_t> ns(members_.data() + n.begin, n.end - n.begin);
    if (cs.size() * ns.size() <= kAllPairs) {
      for (const std::uint32_t p : cs) {
        for (const std::uint32_t q : ns) {
          if (within(points_[p], points_[q])) return true;
        }
      }
      return false;
    }
    // The boxes' nearest points too far: no pair is near. Their farthest
    // corners near (the largest gap on each axis): every pair is.
    auto nearest = [](double lowA, double highA, double lowB, double highB) {
      return highA < lowB   ? std::pair{highA, lowB}
             : highB < lowA ? std::pair{lowA, highB}
                            : std::pair{0.0, 0.0};
    };
    const auto [ax, bx] = nearest(c.minX, c.maxX, n.minX, n.maxX);
    const auto [ay, by] = nearest(c.minY, c.maxY, n.minY, n.maxY);
    if (!within({ax, ay}, {bx, by})) return false;
    if (within({c.minX, c.minY}, {n.maxX, n.maxY}) && within({c.minX, c.maxY}, {n.maxX, n.minY}) &&
        within({c.maxX, c.minY}, {n.minX, n.maxY}) && within({c.maxX, c.maxY}, {n.minX, n.minY})) {
      return true;
    }
    // Apart on x (or else on y): the cell of the lower positions faces the
    // other along that axis, all its coordinates there below the other's.
    const bool alongX = c.x.value != n.x.value;
    const bool cFirst = alongX ? c.x.value < n.x.value : c.y.value < n.y.value;
    fill(lower_, cFirst ? cs : ns, alongX, true);
    fill(upper_, cFirst ? ns : cs, alongX, false);
    return anyWithin();
  }

  // The points as (u, v), u along the axis the cells are apart on, sorted by
  // v, and per v only the one nearest the other cell: the largest u in the
  // lower cell, the smallest in the upper. For a point of the upper cell, a
  // point of the lower is within d exactly when the disc of radius d around
  // it reaches the point's v as far as its u; a point nearer the other cell
  // at the same v reaches further.
  void fill(std::vector<UV>& out, std::span<const std::uint32_t> ids, bool alongX, bool lower) {
    out.clear();
    for (const std::uint32_t p : ids) {
      const Coord& a = points_[p];
      out.push_back(alongX ? UV{a.x, a.y} : UV{a.y, a.x});
    }
    std::sort(out.begin(), out.end(), [&](const UV& a, const UV& b) {
      return a.v != b.v ? a.v < b.v : (lower ? a.u > b.u : a.u < b.u);
    });
    out.erase(
        std::unique(out.begin(), out.end(), [](const UV& a, const UV& b) { return a.v == b.v; }),
        out.end());
  }

  // Whether a point of upper_ is within d of a point of lower_. For each
  // upper point it suffices to test the lower point whose disc reaches
  // furthest at its v. The discs are translates of one concave arc, so as v
  // grows the furthest-reaching one moves only to lower points of larger v:
  // the furthest at the middle upper point splits the lower points for the
  // upper points below and above it. That is O(k log k) tests for k points.
  bool anyWithin() {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    tasks_.clear();
    tasks_.push_back({0, upper_.size(), 0, lower_.size()});
    while (!tasks_.empty()) {
      const Task t = tasks_.back();
      tasks_.pop_back();
      if (t.rows0 >= t.rows1 || t.cols0 >= t.cols1) continue;
      const std::size_t m = t.rows0 + (t.rows1 - t.rows0) / 2;
      const UV b = upper_[m];
      std::size_t best = kNone, split = t.cols1;
      for (std::size_t j = t.cols0; j < t.cols1; ++j) {
        const UV& a = lower_[j];
        if (split == t.cols1 && a.v >= b.v) split = j;
        ++work_.reachTests;
        if (!ReachesHeight(a.v, b.v, d_)) continue;
        if (best != kNone) {
          ++work_.reachTests;
          if (!ReachesFurther(a.u, a.v, lower_[best].u, lower_[best].v, b.v, d_)) continue;
        }
        best = j;
      }
      if (best == kNone) {
        // No disc reaches b's v: those below it reach no larger v, those
        // above it no smaller one.
        tasks_.push_back({t.rows0, m, t.cols0, split});
        tasks_.push_back({m + 1, t.rows1, split, t.cols1});
        continue;
      }
      if (within({lower_[best].u, lower_[best].v}, {b.u, b.v})) return true;
      tasks_.push_back({t.rows0, m, t.cols0, best + 1});
      tasks_.push_back({m + 1, t.rows1, best, t.cols1});
    }
    return false;
  }

  // Up to this many pairs, two cells are tested pair by pair.
  static constexpr std::size_t kAllPairs = 16;

  std::span<const Coord> points_;
  double d_;
  int e_;
  double reach_;  // d in sides, exact
  LinkWork& work_;
  bool twoLevel_ = false;
  PointKeyTable positions_{1}, withGroup_{1};
  std::vector<std::uint64_t> occupied_;
  std::size_t bitMask_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::uint32_t> members_;
  std::vector<UV> lower_, upper_;
  std::vector<Task> tasks_;
};

}  // namespace

std::vector<std::uint32_t> LinkWithin(std::span<const Coord> points,
                                      std::span<const std::uint32_t> groups, double d,
                                      LinkWork* work) {
  LinkWork local;
  return Linker(points, groups, d, work ? *work : local).run();
}

}  // namespace geometry::detail
