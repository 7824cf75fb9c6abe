/*
 * Cuts segments at the vertices and crossings that lie on them, by testing pairs and points
 * exhaustively in exact rational arithmetic, and separately checks a finished result for leftover
 * faults. NodeSegmentsModel turns ends into numbered vertices of a Group, one Group per group
 * value, and cuts its pieces in a fixed order: first at vertices within the tolerance, then by
 * snap rounding, then in repeated rounds. These passes hand Group::Split a list of cuts per piece,
 * and Split alone rewrites the pieces and merges duplicates. Coordinates go back to doubles only
 * when a crossing becomes a vertex, so decisions on sides and order carry no rounding error.
 * PlanarityFault shares the exact predicates but none of the noding state.
 */
#include "testing/node_segments_model.h"

#include <gmpxx.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "testing/join_lines_model.h"

namespace model {
namespace {

using geometry::Coord;

// NodeSegments' cap on its rounds.
constexpr int kRounds = 8;

// Exact coordinates. Crossings need them because their coordinates are quotients that a double
// often cannot hold.
struct Point {
  mpq_class x, y;
};

// A finite double is itself a rational number, so this conversion loses nothing; infinities and
// NaN have no rational value and must not get here.
Point Exact(Coord c) {
  return {mpq_class(c.x), mpq_class(c.y)};
}

int Sign(const mpq_class& v) {
  return sgn(v);
}

// Positive when c is left of the direction from a to b, negative when right, zero when collinear:
// (0,0), (1,0), (0,1) gives 1 * 1 - 0 * 0 = 1. The arithmetic is exact, so zero needs no epsilon.
int Orientation(const Point& a, const Point& b, const Point& c) {
  return Sign((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Whether c lies strictly between a and b on their segment.
bool OnInterior(const Point& a, const Point& b, const Point& c) {
  if (Orientation(a, b, c) != 0) return false;
  // Both numbers carry the same factor, the squared length, so they compare without a division.
  // When a equals b both are zero and the answer is false.
  const mpq_class t = (c.x - a.x) * (b.x - a.x) + (c.y - a.y) * (b.y - a.y);
  const mpq_class length = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
  return t > 0 && t < length;
}

// The nearest double, ties to even: GMP truncates, so it is that or the next
// one away from zero.
double NearestDouble(const mpq_class& v) {
  const double t = v.get_d();
  // The product overflows to infinity on purpose, so that nextafter steps away from zero on either
  // side.
  const double away = std::nextafter(t, v > 0 ? 1e308 * 10 : -1e308 * 10);
  // Adding 0.0 turns a negative zero into a positive one. Where the next double would be infinite,
  // the truncated value stands.
  if (mpq_class(t) == v || !std::isfinite(away)) return t + 0.0;
  const mpq_class dt = abs(v - mpq_class(t)), da = abs(mpq_class(away) - v);
  if (dt < da) return t + 0.0;
  if (da < dt) return away + 0.0;
  // An exact tie goes to the neighbour whose lowest mantissa bit is clear; of two adjacent doubles
  // just one has it clear.
  return ((std::bit_cast<std::uint64_t>(t) & 1) == 0 ? t : away) + 0.0;
}

// The nearest integer, ties to even. The floor rounds down for negatives too, so the rest is in
// [0, 1): 2.5 has floor 2, even, and stays 2; -2.5 has floor -3, odd, and becomes -2.
mpz_class NearestInteger(const mpq_class& v) {
  mpz_class floor;
  mpz_fdiv_q(floor.get_mpz_t(), v.get_num_mpz_t(), v.get_den_mpz_t());
  const mpq_class rest = v - mpq_class(floor);
  if (rest > mpq_class(1, 2) || (rest == mpq_class(1, 2) && mpz_odd_p(floor.get_mpz_t()))) {
    return floor + 1;
  }
  return floor;
}

// The nearest integer, ties up.
mpz_class RoundHalfUp(const mpq_class& v) {
  mpz_class floor;
  const mpq_class shifted = v + mpq_class(1, 2);
  mpz_fdiv_q(floor.get_mpz_t(), shifted.get_num_mpz_t(), shifted.get_den_mpz_t());
  return floor;
}

double OnGrid(const mpq_class& v, int decimals, bool tiesUp = false) {
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(decimals));
  const double nearest = NearestDouble(v);
  const mpz_class fromNearest = NearestInteger(mpq_class(nearest) * scale);
  // Where grid steps are no coarser than the doubles, the nearest double's
  // grid point.
  const mpz_class limit = mpz_class(1) << 51;
  // Below 2^51 grid steps the exact value is rounded directly. Rounding it to a double first could
  // move it onto or across a tie and pick another grid point.
  const mpz_class n = abs(fromNearest) >= limit ? fromNearest
                      : tiesUp                  ? RoundHalfUp(v * scale)
                                                : NearestInteger(v * scale);
  return NearestDouble(mpq_class(n, scale));
}

// The half-open cell of the grid point nearest c, [i - 1/2, i + 1/2) x
// [j - 1/2, j + 1/2) over 10^decimals.
struct Cell {
  mpq_class x0, x1, y0, y1;
};

// With one decimal, 0.3 scales to just about 3, so i is 3 and the x range is [0.25, 0.35). The
// bounds are rationals, so neighbouring cells share an edge without gap or overlap.
Cell CellOf(Coord c, int decimals) {
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(decimals));
  const mpz_class i = NearestInteger(mpq_class(c.x) * scale);
  const mpz_class j = NearestInteger(mpq_class(c.y) * scale);
  const mpq_class half(1, 2);
  return {(mpq_class(i) - half) / scale, (mpq_class(i) + half) / scale,
          (mpq_class(j) - half) / scale, (mpq_class(j) + half) / scale};
}

// Whether the segment from a to b meets the half-open cell: the stretch of
// its parameter inside the closed cell, then whether some point of it lies
// below both upper edges.
bool MeetsCell(const Point& a, const Point& b, const Cell& cell) {
  // The range of parameters, 0 at a and 1 at b, still inside the closed cell; each axis can only
  // narrow it.
  mpq_class low = 0, high = 1;
  for (int axis = 0; axis < 2; ++axis) {
    const mpq_class& from = axis == 0 ? a.x : a.y;
    const mpq_class delta = (axis == 0 ? b.x : b.y) - from;
    const mpq_class& lo = axis == 0 ? cell.x0 : cell.y0;
    const mpq_class& hi = axis == 0 ? cell.x1 : cell.y1;
    // A segment that does not move along this axis is either within the slab for its whole length
    // or outside it, and dividing by delta would be impossible.
    if (delta == 0) {
      if (from < lo || from > hi) return false;
      continue;
    }
    mpq_class t0 = (lo - from) / delta, t1 = (hi - from) / delta;
    // A segment running towards smaller coordinates reaches the high edge first, so its two
    // parameters come out in reverse.
    if (t0 > t1) std::swap(t0, t1);
    low = std::max(low, t0);
    high = std::min(high, t1);
  }
  if (low > high) return false;
  if (low < high) {
    // A stretch: only one lying along an upper edge misses.
    if (a.x == b.x && a.x == cell.x1) return false;
    if (a.y == b.y && a.y == cell.y1) return false;
    return true;
  }
  // The closed cell is touched at a single point, which counts only below both upper edges. For
  // the cell from (0,0) to (1,1), the segment from (0,2) to (2,0) has low = high = 1/2 and touches
  // at (1,1), so it misses.
  const mpq_class px = a.x + low * (b.x - a.x), py = a.y + low * (b.y - a.y);
  return px < cell.x1 && py < cell.y1;
}

// A directed stretch between two vertex numbers of its Group. The origin is the input segment that
// gives it direction and place; rank gains one number per Split, so comparing ranks
// lexicographically gives the order along the origin. The sources are all the input segments
// merged into it.
struct Piece {
  std::uint32_t from, to, origin;
  std::vector<std::size_t> rank;
  std::set<std::uint32_t> sources;
};

// The vertices and pieces of one group value. Entry v of points and of sources belong to the same
// vertex, and vertices are only appended, so the numbers held by pieces and cuts stay valid while
// a pass adds new ones.
struct Group {
  std::vector<Coord> points;
  std::vector<std::size_t> sources;
  std::map<std::pair<double, double>, std::uint32_t> index;
  std::vector<Piece> pieces;

  // Returns the vertex at these coordinates, adding it if it is new. The first source stays: a
  // crossing that rounds onto an existing vertex does not turn it into a new point.
  std::uint32_t Add(Coord p, std::size_t source) {
    const auto [it, added] =
        index.emplace(std::pair{p.x + 0.0, p.y + 0.0}, static_cast<std::uint32_t>(points.size()));
    if (added) {
      points.push_back(p);
      sources.push_back(source);
    }
    return it->second;
  }

  // Splits every piece at its vertices (sorted along it by `along`), then
  // keeps one piece for each pair of vertices.
  void Split(std::vector<std::vector<std::pair<mpq_class, std::uint32_t>>>& splits) {
    // The new pieces are collected apart because each one is copied from its parent, which must
    // survive until all cuts are applied. The caller has to pass one list of cuts per piece, empty
    // where there are none.
    std::vector<Piece> next;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::stable_sort(splits[i].begin(), splits[i].end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::uint32_t> chain{pieces[i].from};
      for (const auto& s : splits[i]) chain.push_back(s.second);
      chain.push_back(pieces[i].to);
      for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        // Neighbouring cuts can name the same vertex, for instance when two crossings round to one
        // point; such a step would be a piece without length. The index k still counts it, so
        // ranks may have gaps but stay in order.
        if (chain[k] == chain[k + 1]) continue;
        Piece q = pieces[i];
        q.from = chain[k];
        q.to = chain[k + 1];
        q.rank.push_back(k);
        next.push_back(q);
      }
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> seen;
    pieces.clear();
    for (Piece& q : next) {
      // The pair is ordered by vertex number, so pieces running in opposite directions between the
      // same vertices count as one.
      const std::pair key{std::min(q.from, q.to), std::max(q.from, q.to)};
      const auto it = seen.find(key);
      if (it == seen.end()) {
        seen.emplace(key, pieces.size());
        pieces.push_back(std::move(q));
        continue;
      }
      Piece& kept = pieces[it->second];
      // The union is built before kept may be overwritten, since that assignment replaces its
      // sources as well. The lower origin, then the lower rank, decides the direction of the
      // survivor.
      std::set<std::uint32_t> all = kept.sources;
      all.insert(q.sources.begin(), q.sources.end());
      if (std::pair{q.origin, q.rank} < std::pair{kept.origin, kept.rank}) kept = q;
      kept.sources = std::move(all);
    }
  }

  // Noding round after round until no rounded crossing bends a piece, at
  // most kRounds; true when the first round split a piece.
  bool Rounds(const geometry::NodeOptions& options, bool* settled) {
    bool firstSplit = false;
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t n = pieces.size();
      std::vector<std::vector<std::pair<mpq_class, std::uint32_t>>> splits(n);
      std::vector<Point> ends(n * 2);
      for (std::size_t i = 0; i < n; ++i) {
        ends[2 * i] = Exact(points[pieces[i].from]);
        ends[2 * i + 1] = Exact(points[pieces[i].to]);
      }
      // Vertices numbered from here on are created by this round's crossings. Pieces were not
      // tested against them, which is what the check on the index below relies on.
      const std::size_t vertexCount = points.size();
      for (std::size_t i = 0; i < n; ++i) {
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
          const Point p = Exact(points[v]);
          if (OnInterior(ends[2 * i], ends[2 * i + 1], p)) {
            splits[i].emplace_back(Along(pieces[i], p), v);
          }
        }
      }
      bool bent = false;
      if (options.crossings) {
        // Every crossing of two interiors that is no vertex, once.
        std::vector<Point> crossings;
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t j = i + 1; j < n; ++j) {
            const Point &a = ends[2 * i], &b = ends[2 * i + 1], &c = ends[2 * j],
                        &d = ends[2 * j + 1];
            // Both products must be negative: each segment has its ends strictly on opposite sides
            // of the other. Touching and collinear pairs give zero and are left to the vertex
            // test. It also means the lines are not parallel, so the divisor of t is not zero.
            if (Orientation(a, b, c) * Orientation(a, b, d) >= 0) continue;
            if (Orientation(c, d, a) * Orientation(c, d, b) >= 0) continue;
            const mpq_class ux = b.x - a.x, uy = b.y - a.y, vx = d.x - c.x, vy = d.y - c.y;
            // For (0,0)-(2,2) and (0,2)-(2,0), u is (2,2) and v is (2,-2), so t = -4 / -8 = 1/2
            // and the crossing is (1,1).
            const mpq_class t = ((c.x - a.x) * vy - (c.y - a.y) * vx) / (ux * vy - uy * vx);
            const Point p{a.x + t * ux, a.y + t * uy};
            bool known = false;
            for (const Point& q : crossings) known = known || (q.x == p.x && q.y == p.y);
            if (!known) crossings.push_back(p);
          }
        }
        for (const Point& p : crossings) {
          Coord at{NearestDouble(p.x), NearestDouble(p.y)};
          if (options.decimals)
            at = Coord{OnGrid(p.x, *options.decimals), OnGrid(p.y, *options.decimals)};
          if (mpq_class(at.x) == p.x && mpq_class(at.y) == p.y) {
            // A vertex from before this round: its own test split there.
            const auto it = index.find(std::pair{at.x + 0.0, at.y + 0.0});
            if (it != index.end() && it->second < vertexCount) continue;
          } else {
            // The vertex is not quite on the crossing, so the pieces through it shift and may now
            // cross or touch others; only another round can tell.
            bent = true;
          }
          const std::uint32_t v = Add(at, geometry::NodedSegments::kNewPoint);
          // All pieces are tested, not just the pair that found the crossing, since more than two
          // can pass through one point. The cut is placed by the exact crossing, not by its
          // rounded vertex, so the order along the piece is right.
          for (std::size_t i = 0; i < n; ++i) {
            if (OnInterior(ends[2 * i], ends[2 * i + 1], p)) {
              splits[i].emplace_back(Along(pieces[i], p), v);
            }
          }
        }
      }
      if (round == 0) {
        for (const auto& at : splits) firstSplit = firstSplit || !at.empty();
      }
      Split(splits);
      // Without a bend the new pieces cover the same points as the old ones, so a further round
      // would find nothing. This also ends the loop after one round when crossings are off.
      if (!bent) break;
      // The last allowed round still moved a piece, so the result may hold contacts that were not
      // noded. The flag is only ever cleared here; the caller sets it to true beforehand.
      if (round == kRounds - 1 && settled != nullptr) *settled = false;
    }
    return firstSplit;
  }

  // Snap rounding: every crossing of two interiors rounded to the grid
  // (ties up) and every vertex is a hot pixel; every piece bends through the
  // centers that lie strictly between its ends along it and whose cells it
  // meets or whose crossing lies on it, in that order.
  void SnapRound(int decimals) {
    const std::size_t n = pieces.size();
    std::vector<Point> ends(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
      ends[2 * i] = Exact(points[pieces[i].from]);
      ends[2 * i + 1] = Exact(points[pieces[i].to]);
    }
    // Per piece the vertices it may bend through. A set is used because a vertex can qualify both
    // by its crossing and by its cell.
    std::vector<std::set<std::uint32_t>> hot(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const Point &a = ends[2 * i], &b = ends[2 * i + 1], &c = ends[2 * j], &d = ends[2 * j + 1];
        if (Orientation(a, b, c) * Orientation(a, b, d) >= 0) continue;
        if (Orientation(c, d, a) * Orientation(c, d, b) >= 0) continue;
        const mpq_class ux = b.x - a.x, uy = b.y - a.y, vx = d.x - c.x, vy = d.y - c.y;
        const mpq_class t = ((c.x - a.x) * vy - (c.y - a.y) * vx) / (ux * vy - uy * vx);
        const Point p{a.x + t * ux, a.y + t * uy};
        // Ties go up here to agree with the half-open cells, whose lower edge belongs to the cell
        // and whose upper edge does not.
        const std::uint32_t v = Add(Coord{OnGrid(p.x, decimals, true), OnGrid(p.y, decimals, true)},
                                    geometry::NodedSegments::kNewPoint);
        for (std::size_t k = 0; k < n; ++k) {
          if (OnInterior(ends[2 * k], ends[2 * k + 1], p)) hot[k].insert(v);
        }
      }
    }
    std::vector<std::vector<std::pair<mpq_class, std::uint32_t>>> splits(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Point &a = ends[2 * i], &b = ends[2 * i + 1];
      // The order along the piece: projection, then x, then y.
      auto before = [&](const Point& p, const Point& q) {
        const mpq_class along = (p.x - q.x) * (b.x - a.x) + (p.y - q.y) * (b.y - a.y);
        if (along != 0) return along < 0;
        return p.x < q.x || (p.x == q.x && p.y < q.y);
      };
      // This needs the complete vertex list, so it runs after the loop above has added every
      // crossing.
      for (std::uint32_t v = 0; v < points.size(); ++v) {
        if (MeetsCell(a, b, CellOf(points[v], decimals))) hot[i].insert(v);
      }
      std::vector<std::uint32_t> bends;
      for (const std::uint32_t v : hot[i]) {
        if (v == pieces[i].from || v == pieces[i].to) continue;
        const Point c = Exact(points[v]);
        // The tie rules of the order make it strict for distinct points, so a center level with an
        // end still falls clearly before or after it. Centers beyond an end are dropped even if
        // the piece meets their cell.
        if (before(a, c) && before(c, b)) bends.push_back(v);
      }
      std::sort(bends.begin(), bends.end(), [&](std::uint32_t p, std::uint32_t q) {
        return before(Exact(points[p]), Exact(points[q]));
      });
      // The position in the sorted list serves as the parameter, so Split's own sort keeps the
      // order with its ties already settled.
      for (std::size_t k = 0; k < bends.size(); ++k) splits[i].emplace_back(mpq_class(k), bends[k]);
    }
    Split(splits);
  }

  // The parameter of p along piece i from its `from` end.
  mpq_class Along(const Piece& piece, const Point& p) const {
    // This is the projection times the squared length of the piece, so it runs from 0 to that
    // squared length rather than to 1. Values compare only within one piece.
    const Point a = Exact(points[piece.from]), b = Exact(points[piece.to]);
    return (p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y);
  }
};

}  // namespace

// A given settled or onePass starts as true and is cleared if any group fails it. The groups are
// either empty, which puts all segments into one, or hold an entry for each segment.
geometry::NodedSegments NodeSegmentsModel(std::span<const geometry::Segment> segments,
                                          const geometry::NodeOptions& options,
                                          std::span<const std::uint32_t> groups, bool* settled,
                                          bool* onePass) {
  if (settled != nullptr) *settled = true;
  if (onePass != nullptr) *onePass = true;
  geometry::LineJoinOptions keying;
  keying.decimals = options.decimals;
  keying.tolerance = options.tolerance;
  const geometry::KeyedEnds keys = EndKeysModel(segments, keying, groups);
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, std::vector<std::uint32_t>> members;
  for (std::uint32_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t g = groups.empty() ? 0 : groups[s];
    // A group is listed when its first segment appears, so groups are worked through in input
    // order rather than by value.
    if (members[g].empty()) order.push_back(g);
    members[g].push_back(s);
  }
  struct Out {
    geometry::Segment segment;
    std::uint32_t origin;
    std::vector<std::size_t> rank;
    std::size_t fromSource, toSource;
    std::set<std::uint32_t> sources;
  };
  std::vector<Out> out;
  for (const std::uint32_t g : order) {
    Group group;
    for (const std::uint32_t s : members[g]) {
      const std::size_t ka = keys.key[2 * s], kb = keys.key[2 * s + 1];
      const std::uint32_t a = group.Add(keys.points[ka], keys.sources[ka]);
      const std::uint32_t b = group.Add(keys.points[kb], keys.sources[kb]);
      // A segment whose two ends fall on one vertex has no length left and yields no piece, though
      // its vertex remains and can cut others.
      if (a != b) group.pieces.push_back(Piece{a, b, s, {}, {s}});
    }
    if (options.tolerance && *options.tolerance > 0) {
      const mpq_class d(*options.tolerance);
      std::vector<std::vector<std::pair<mpq_class, std::uint32_t>>> splits(group.pieces.size());
      for (std::size_t i = 0; i < group.pieces.size(); ++i) {
        const Piece& piece = group.pieces[i];
        const Point a = Exact(group.points[piece.from]), b = Exact(group.points[piece.to]);
        std::vector<std::uint32_t> near;
        for (std::uint32_t v = 0; v < group.points.size(); ++v) {
          if (v == piece.from || v == piece.to) continue;
          const Point p = Exact(group.points[v]);
          const mpq_class t = group.Along(piece, p);
          const mpq_class length = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
          const mpq_class cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
          // The distance from the line is |cross| / sqrt(length); squaring both sides avoids the
          // root. For (0,0)-(4,0), the point (1, 0.5) and d = 0.5, cross is 2 and 4 <= 0.25 * 16
          // holds, so a vertex exactly at the tolerance still counts.
          if (t > 0 && t < length && cross * cross <= d * d * length) near.push_back(v);
        }
        // Equal projections by x, then y.
        std::sort(near.begin(), near.end(), [&](std::uint32_t p, std::uint32_t q) {
          const mpq_class tp = group.Along(piece, Exact(group.points[p]));
          const mpq_class tq = group.Along(piece, Exact(group.points[q]));
          if (tp != tq) return tp < tq;
          const Coord cp = group.points[p], cq = group.points[q];
          return cp.x < cq.x || (cp.x == cq.x && cp.y < cq.y);
        });
        for (std::size_t k = 0; k < near.size(); ++k) splits[i].emplace_back(mpq_class(k), near[k]);
      }
      group.Split(splits);
    }
    const bool snapped = options.crossings && options.decimals;
    if (snapped) group.SnapRound(*options.decimals);
    // After snap rounding the rounds are a check, which finds nothing to
    // node where the grid is coarser than the doubles.
    if (group.Rounds(options, settled) && snapped && onePass != nullptr) *onePass = false;
    for (const Piece& p : group.pieces) {
      out.push_back(Out{geometry::Segment{{group.points[p.from], group.points[p.to]}}, p.origin,
                        p.rank, group.sources[p.from], group.sources[p.to], p.sources});
    }
  }
  // Input order is restored across groups here. An origin belongs to one group, so ranks are
  // compared only between pieces that went through the same number of splits.
  std::sort(out.begin(), out.end(), [](const Out& a, const Out& b) {
    return std::pair{a.origin, a.rank} < std::pair{b.origin, b.rank};
  });
  geometry::NodedSegments result;
  result.sourceOffsets.push_back(0);
  for (const Out& o : out) {
    result.segments.push_back(o.segment);
    result.origins.push_back(o.origin);
    result.endSources.push_back(o.fromSource);
    result.endSources.push_back(o.toSource);
    result.sources.insert(result.sources.end(), o.sources.begin(), o.sources.end());
    // Piece k owns the sources from sourceOffsets[k] up to, but not including, sourceOffsets[k +
    // 1]. Source sets {0} and {0, 2} give the offsets 0, 1, 3.
    result.sourceOffsets.push_back(result.sources.size());
  }
  return result;
}

// Returns a description of the first fault found, or an empty text when there is none. Segments of
// different groups are never compared, and a group is looked up through the origin of the noded
// segment.
std::string PlanarityFault(const geometry::NodedSegments& noded, bool crossingsAllowed,
                           std::span<const std::uint32_t> groups) {
  const std::size_t n = noded.size();
  auto groupOf = [&](std::size_t i) { return groups.empty() ? 0u : groups[noded.origins[i]]; };
  std::vector<Point> ends(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    ends[2 * i] = Exact(noded.segments[i].pts[0]);
    ends[2 * i + 1] = Exact(noded.segments[i].pts[1]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Point &a = ends[2 * i], &b = ends[2 * i + 1];
    if (a.x == b.x && a.y == b.y) return "segment " + std::to_string(i) + " is a point";
    // All j are visited, not just the later ones, because an end of j lying on i is a different
    // question from an end of i lying on j. The tests after the skip of earlier j are symmetric
    // and run once per pair.
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || groupOf(i) != groupOf(j)) continue;
      const Point &c = ends[2 * j], &d = ends[2 * j + 1];
      for (const Point* e : {&c, &d}) {
        if (OnInterior(a, b, *e)) {
          return "an end of segment " + std::to_string(j) + " lies on segment " + std::to_string(i);
        }
      }
      if (j < i) continue;
      const int o1 = Orientation(a, b, c), o2 = Orientation(a, b, d);
      if (o1 == 0 && o2 == 0) {
        const bool same = (a.x == c.x && a.y == c.y && b.x == d.x && b.y == d.y) ||
                          (a.x == d.x && a.y == d.y && b.x == c.x && b.y == c.y);
        if (same) return "segments " + std::to_string(i) + " and " + std::to_string(j) + " are one";
        continue;  // collinear, and no end inside the other: apart or end to end
      }
      // Only strict crossings count, with both products negative. A contact at an end gives a zero
      // and is judged by the test on interiors above.
      if (!crossingsAllowed && o1 * o2 < 0 && Orientation(c, d, a) * Orientation(c, d, b) < 0) {
        return "segments " + std::to_string(i) + " and " + std::to_string(j) + " cross";
      }
    }
  }
  return "";
}

}  // namespace model
