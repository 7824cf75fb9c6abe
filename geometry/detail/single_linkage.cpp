#include "geometry/detail/single_linkage.h"
#include "geometry/bit_cast.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "geometry/checkpoint.h"
#include "geometry/detail/exact_distance.h"
#include "geometry/point_key_table.h"
#include "geometry/union_find.h"

namespace geometry::detail {
namespace {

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
  bool operator==(const AxisKey&) const = default;
};

// floor(t), inline: below 2^52 through an integer, above it t is whole.
double Floor(double t) {
  if (!(std::abs(t) < 0x1p52)) return t;
  const auto k = static_cast<double>(static_cast<std::int64_t>(t));
  return k > t ? k - 1 : k;
}

// The block of four cells a position lies in: floor(k / 4), exact.
AxisKey BlockOf(AxisKey k) {
  return k.far ? k : AxisKey{Floor(k.value / 4) + 0.0, false};
}

// The positions next to an integer-valued k: k + 1 and k - 1, or where
// doubles lie further apart than 1, the neighbouring doubles.
double NextKey(double k) {
  const double next = k + 1;
  return next > k ? next : std::nextafter(k, std::numeric_limits<double>::infinity());
}

double PreviousKey(double k) {
  const double previous = k - 1;
  return previous < k ? previous : std::nextafter(k, -std::numeric_limits<double>::infinity());
}

// A cell's positions (its far marks are its block's) and its points in the
// flat array.
struct Cell {
  double x, y;
  std::uint32_t begin, end;
};

// The bounding box of points.
struct Box {
  double minX, maxX, minY, maxY;
};

// A block of 4 x 4 cells, 4 * 2^e >= d wide, so that points within d lie in
// the same or neighbouring blocks: blocks are what is hashed and looked up.
struct Block {
  double x, y;
  std::uint32_t group;
  bool farX, farY;
  std::uint32_t begin, end;  // its points, then its cells in `cells_`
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
    // Dividing by 2^e is multiplying by 2^-e where that is a double.
    if (-e_ >= -1022 && -e_ <= 1023) inverseSide_ = std::ldexp(1.0, -e_);
    build(groups);
  }

  std::vector<std::uint32_t> run() {
    Checkpoint();
    UnionFind clusters(points_.size());
    // A cell is one cluster: its points are within d of each other.
    for (const Cell& c : cells_) {
      for (std::uint32_t k = c.begin + 1; k < c.end; ++k)
        clusters.unite(members_[c.begin], members_[k]);
    }
    auto tryLink = [&](std::uint32_t i, std::uint32_t j) {
      const Cell &c = cells_[i], &n = cells_[j];
      if (apart(c, n)) return;
      if (clusters.root(members_[c.begin]) == clusters.root(members_[n.begin])) return;
      if (linked(c, n)) clusters.unite(members_[c.begin], members_[n.begin]);
    };
    std::uint32_t visited = 0;
    for (const Block& b : blocks_) {
      if ((++visited & 1023) == 0) Checkpoint();  // a safe point between blocks
      for (std::uint32_t i = b.begin; i < b.end; ++i) {
        for (std::uint32_t j = i + 1; j < b.end; ++j) tryLink(i, j);
      }
      forEachLaterNeighbour(b, [&](const Block& n) {
        for (std::uint32_t i = b.begin; i < b.end; ++i) {
          for (std::uint32_t j = n.begin; j < n.end; ++j) tryLink(i, j);
        }
      });
    }
    std::vector<std::uint32_t> roots(points_.size());
    for (std::uint32_t p = 0; p < roots.size(); ++p) roots[p] = clusters.root(p);
    return roots;
  }

 private:
  AxisKey axisKeyOf(double x) const {
    const double t = inverseSide_ != 0 ? x * inverseSide_ : std::ldexp(x, -e_);
    if (!std::isfinite(t)) return {x + 0.0, true};
    double k = Floor(t);
    if (k == 0 && x < 0) k = -1;  // a quotient that underflowed to -0
    return {k + 0.0, false};
  }

  // Blocks by position and group, each with its cells; cells with their
  // points, ascending. Occupied block positions are also
  // hashed into a bitmap small enough to stay in cache: where d is small next
  // to the spacing of the points, most neighbour positions are empty, and the
  // bitmap says so without a miss in the table. A set bit may be a
  // collision; the table decides.
  void build(std::span<const std::uint32_t> groups) {
    const std::size_t count = points_.size();
    bool anyFar = false;
    for (const Coord& a : points_) anyFar = anyFar || axisKeyOf(a.x).far || axisKeyOf(a.y).far;
    // A far position and a near one may have the same value; the second
    // table tells them apart, with the group.
    twoLevel_ = !groups.empty() || anyFar;
    positions_ = PointKeyTable(count);
    withGroup_ = PointKeyTable(twoLevel_ ? count : 1);
    occupied_.assign(std::bit_ceil(std::max<std::size_t>(count, 64)) / 8, 0);
    bitMask_ = occupied_.size() * 64 - 1;
    // Blocks numbered as they first occur, then made at their final size.
    std::vector<std::uint32_t> blockOf(count);
    for (std::uint32_t p = 0; p < count; ++p) {
      const std::uint32_t group = groups.empty() ? 0 : groups[p];
      const AxisKey bx = BlockOf(axisKeyOf(points_[p].x)), by = BlockOf(axisKeyOf(points_[p].y));
      const std::size_t bit = bitOf(bx.value, by.value);
      occupied_[bit / 64] |= std::uint64_t{1} << (bit % 64);
      std::uint32_t id = positions_.Intern(positionKey(bx.value, by.value));
      if (twoLevel_) id = withGroup_.Intern(groupKey(id, bx.far, by.far, group));
      blockOf[p] = id;
    }
    blocks_.resize(twoLevel_ ? withGroup_.size() : positions_.size());
    std::uint32_t made = 0;
    for (std::uint32_t p = 0; p < count; ++p) {
      Block& b = blocks_[blockOf[p]];
      if (blockOf[p] == made) {
        ++made;
        const AxisKey bx = BlockOf(axisKeyOf(points_[p].x)), by = BlockOf(axisKeyOf(points_[p].y));
        b = Block{bx.value, by.value, groups.empty() ? 0 : groups[p], bx.far, by.far, 0, 0};
      }
      ++b.end;
    }
    std::uint32_t at = 0;
    for (Block& b : blocks_) {
      b.begin = at;
      at += b.end;
      b.end = b.begin;
    }
    members_.resize(count);
    for (std::uint32_t p = 0; p < count; ++p) members_[blocks_[blockOf[p]].end++] = p;
    // Each block's points by cell, ascending within a cell, and its cells.
    cells_.reserve(blocks_.size());
    std::vector<std::uint32_t> sorted;
    for (Block& b : blocks_) {
      const std::uint32_t pointsBegin = b.begin, pointsEnd = b.end;
      if (pointsEnd - pointsBegin > 1) {
        // A counting sort by the cell's place among the block's 16, which
        // keeps each cell's points ascending. A far axis has one place.
        auto placeOf = [&](std::uint32_t p) {
          const AxisKey x = axisKeyOf(points_[p].x), y = axisKeyOf(points_[p].y);
          const int px = x.far ? 0 : static_cast<int>(x.value - 4 * b.x);
          const int py = y.far ? 0 : static_cast<int>(y.value - 4 * b.y);
          return static_cast<std::size_t>(4 * py + px);
        };
        std::size_t start[17] = {};
        for (std::uint32_t k = pointsBegin; k < pointsEnd; ++k) ++start[placeOf(members_[k]) + 1];
        for (std::size_t i = 0; i < 16; ++i) start[i + 1] += start[i];
        sorted.resize(pointsEnd - pointsBegin);
        for (std::uint32_t k = pointsBegin; k < pointsEnd; ++k) {
          sorted[start[placeOf(members_[k])]++] = members_[k];
        }
        std::copy(sorted.begin(), sorted.end(), members_.begin() + pointsBegin);
      }
      b.begin = static_cast<std::uint32_t>(cells_.size());
      for (std::uint32_t k = pointsBegin; k < pointsEnd; ++k) {
        const Coord& a = points_[members_[k]];
        const double x = axisKeyOf(a.x).value, y = axisKeyOf(a.y).value;
        if (cells_.size() == b.begin || cells_.back().x != x || cells_.back().y != y) {
          cells_.push_back(Cell{x, y, k, k});
        }
        cells_.back().end = k + 1;
      }
      b.end = static_cast<std::uint32_t>(cells_.size());
    }
  }

  static PointKey positionKey(double x, double y) {
    return PointKey{BitCast<std::uint64_t>(x), BitCast<std::uint64_t>(y)};
  }

  static PointKey groupKey(std::uint32_t position, bool farX, bool farY, std::uint32_t group) {
    return PointKey{position, group | std::uint64_t{farX} << 32 | std::uint64_t{farY} << 33};
  }

  std::size_t bitOf(double x, double y) const {
    const std::uint64_t h = BitCast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                            BitCast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>((h ^ (h >> 29)) & bitMask_);
  }

  // The block at a position in b's group with b's far marks, or kNone.
  std::uint32_t find(const Block& b, double x, double y) const {
    const std::size_t bit = bitOf(x, y);
    if ((occupied_[bit / 64] >> (bit % 64) & 1) == 0) return PointKeyTable::kNone;
    const std::uint32_t id = positions_.Find(positionKey(x, y));
    if (!twoLevel_ || id == PointKeyTable::kNone) return id;
    return withGroup_.Find(groupKey(id, b.farX, b.farY, b.group));
  }

  // Calls f(block) for the neighbours of b after it in (y, x) order of
  // positions, so that every pair of neighbouring blocks is met once, leaving
  // out those too far from b's points. A far axis has no neighbours.
  template <typename F>
  void forEachLaterNeighbour(const Block& b, const F& f) {
    // The gap from the box of b's points to a neighbour, in cells, where the
    // box lies near enough to 0 for the quotients to be exact to 2^-12; the
    // margin keeps the rounding from dropping a block within d.
    const bool prune =
        !b.farX && !b.farY && inverseSide_ != 0 && std::abs(b.x) < 0x1p38 && std::abs(b.y) < 0x1p38;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (prune) {
      const Box box = boxOf(cells_[b.begin].begin, cells_[b.end - 1].end);
      x0 = box.minX * inverseSide_;
      x1 = box.maxX * inverseSide_;
      y0 = box.minY * inverseSide_;
      y1 = box.maxY * inverseSide_;
    }
    const double limit = reach_ * reach_ * (1 + 1e-12);
    auto visit = [&](double x, double y, int dx, int dy) {
      if (prune) {
        auto gap = [](int side, double low, double high, double blockLow) {
          const double g = side > 0 ? blockLow - high : side < 0 ? low - (blockLow + 4) : 0;
          return std::max(0.0, g - 0x1p-10);
        };
        const double gx = gap(dx, x0, x1, x * 4), gy = gap(dy, y0, y1, y * 4);
        if (gx * gx + gy * gy > limit) return;
      }
      ++work_.cellProbes;
      const std::uint32_t other = find(b, x, y);
      if (other != PointKeyTable::kNone) f(blocks_[other]);
    };
    if (!b.farX) visit(NextKey(b.x), b.y, 1, 0);
    if (!b.farY) {
      const double y = NextKey(b.y);
      if (!b.farX) visit(PreviousKey(b.x), y, -1, 1);
      visit(b.x, y, 0, 1);
      if (!b.farX) visit(NextKey(b.x), y, 1, 1);
    }
  }

  // Whether the squares of two cells lie further apart than d, so that no
  // pair of their points can be within it. Exact where the positions are
  // below 2^52, whole numbers whose differences are exact; a far axis gives
  // 0, as its positions are equal for cells that meet.
  bool apart(const Cell& c, const Cell& n) const {
    auto gap = [](double a, double b) {
      return std::abs(a) < 0x1p52 && std::abs(b) < 0x1p52 ? std::max(0.0, std::abs(a - b) - 1)
                                                          : 0.0;
    };
    const double gx = gap(c.x, n.x), gy = gap(c.y, n.y);
    return gx * gx + gy * gy > reach_ * reach_ * (1 + 1e-12);
  }

  // The box of the points members_[begin, end).
  Box boxOf(std::uint32_t begin, std::uint32_t end) const {
    const Coord& first = points_[members_[begin]];
    Box box{first.x, first.x, first.y, first.y};
    for (std::uint32_t k = begin + 1; k < end; ++k) {
      const Coord& a = points_[members_[k]];
      box = Box{std::min(box.minX, a.x), std::max(box.maxX, a.x), std::min(box.minY, a.y),
                std::max(box.maxY, a.y)};
    }
    return box;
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
    const Box cb = boxOf(c.begin, c.end), nb = boxOf(n.begin, n.end);
    const auto [ax, bx] = nearest(cb.minX, cb.maxX, nb.minX, nb.maxX);
    const auto [ay, by] = nearest(cb.minY, cb.maxY, nb.minY, nb.maxY);
    if (!within({ax, ay}, {bx, by})) return false;
    if (within({cb.minX, cb.minY}, {nb.maxX, nb.maxY}) &&
        within({cb.minX, cb.maxY}, {nb.maxX, nb.minY}) &&
        within({cb.maxX, cb.minY}, {nb.minX, nb.maxY}) &&
        within({cb.maxX, cb.maxY}, {nb.minX, nb.minY})) {
      return true;
    }
    // Apart on x (or else on y): the cell of the lower positions faces the
    // other along that axis, all its coordinates there below the other's.
    const bool alongX = c.x != n.x;
    const bool cFirst = alongX ? c.x < n.x : c.y < n.y;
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
  double reach_;            // d in sides, exact
  double inverseSide_ = 0;  // 2^-e, or 0 when that is no double
  LinkWork& work_;
  bool twoLevel_ = false;
  PointKeyTable positions_{1}, withGroup_{1};
  std::vector<std::uint64_t> occupied_;
  std::size_t bitMask_ = 0;
  std::vector<Block> blocks_;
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
