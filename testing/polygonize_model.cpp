/*
 * Polygonizes segments by brute force. The ends become nodes by key, the distinct edges between
 * them form a Graph, and edges that bound no ring are taken out in two steps: dangling ones one by
 * one, then those with the same walk on both sides. The walks that remain are cut into simple
 * rings, whose signed area tells shells (positive) from holes (negative). A hole goes to the
 * smallest shell of its group around it, and shells are written by group and earliest segment end.
 * The steps depend on this order, since the walks change when edges die.
 */
#include "testing/polygonize_model.h"

#include <gmpxx.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "testing/join_lines_model.h"

namespace model {
namespace {

using geometry::Coord;

// Exact for every finite double, so nothing computed from these values is ever rounded.
mpq_class Q(double v) {
  return mpq_class(v);
}

// (b - a) x (c - a) in rationals.
int Turn(const Coord& a, const Coord& b, const Coord& c) {
  const mpq_class det =
      (Q(b.x) - Q(a.x)) * (Q(c.y) - Q(a.y)) - (Q(b.y) - Q(a.y)) * (Q(c.x) - Q(a.x));
  return sgn(det);
}

// The shoelace sum: positive for a counter-clockwise ring, negative for a clockwise one. The
// square (0 0, 2 0, 2 2, 0 2) gives 0 + 4 + 4 + 0 = 8, twice its area of 4.
mpq_class TwiceArea(const std::vector<Coord>& ring) {
  mpq_class sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Coord& a = ring[i];
    const Coord& b = ring[(i + 1) % ring.size()];
    sum += Q(a.x) * Q(b.y) - Q(b.x) * Q(a.y);
  }
  return sum;
}

// Strictly inside by the crossings of a ray to +x, computed where each
// crossing lies; false on the boundary.
bool Inside(const Coord& p, const std::vector<Coord>& ring) {
  bool inside = false;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Coord& a = ring[i];
    const Coord& b = ring[(i + 1) % ring.size()];
    const mpq_class ax = Q(a.x), ay = Q(a.y), bx = Q(b.x), by = Q(b.y), px = Q(p.x), py = Q(p.y);
    // A horizontal edge has no single crossing with the ray and would divide by zero below, so it
    // only serves the boundary test.
    if (ay == by) {
      if (ay == py && std::min(ax, bx) <= px && px <= std::max(ax, bx)) return false;
      continue;
    }
    if (py < std::min(ay, by) || py > std::max(ay, by)) continue;
    const mpq_class x = ax + (bx - ax) * (py - ay) / (by - ay);
    if (x == px) return false;
    // Half open in y: an edge counts when p's height is in [low, high).
    if (py == std::max(ay, by)) continue;
    if (x > px) inside = !inside;
  }
  return inside;
}

// Edge e is two half-edges: 2e runs from `from` to `to`, 2e + 1 back, so h / 2 is the edge and h ^
// 1 the way back. Dead edges stay in the arrays with `alive` false, which keeps every index valid.
struct Graph {
  const geometry::KeyedEnds& keys;
  std::vector<std::size_t> segment;  // per edge
  std::vector<std::uint32_t> from, to;
  std::vector<bool> alive;

  std::uint32_t origin(std::size_t h) const { return h % 2 ? to[h / 2] : from[h / 2]; }
  std::uint32_t target(std::size_t h) const { return origin(h ^ 1); }
  const Coord& at(std::uint32_t node) const { return keys.points[node]; }

  std::size_t degree(std::uint32_t v) const {
    std::size_t d = 0;
    // The sum binds tighter than &&, so a live edge at v adds 1. No stored edge has equal ends, so
    // that is its true share.
    for (std::size_t e = 0; e < alive.size(); ++e) d += alive[e] && (from[e] == v) + (to[e] == v);
    return d;
  }

  // Whether the direction of half-edge a comes before b counter-clockwise
  // from +x around their common origin.
  bool before(std::size_t a, std::size_t b) const {
    const Coord& o = at(origin(a));
    const Coord& pa = at(target(a));
    const Coord& pb = at(target(b));
    auto upper = [&](const Coord& p) { return p.y > o.y || (p.y == o.y && p.x > o.x); };
    if (upper(pa) != upper(pb)) return upper(pa);
    const int turn = Turn(o, pa, pb);
    if (turn != 0) return turn > 0;
    // Equal directions need some fixed order, or std::sort would not have a strict one.
    return a < b;
  }

  // The live half-edge leaving h's end just before h's way back,
  // counter-clockwise.
  std::size_t next(std::size_t h) const {
    const std::size_t back = h ^ 1;
    std::vector<std::size_t> star;
    for (std::size_t g = 0; g < 2 * alive.size(); ++g) {
      if (alive[g / 2] && origin(g) == origin(back)) star.push_back(g);
    }
    std::sort(star.begin(), star.end(), [&](std::size_t a, std::size_t b) { return before(a, b); });
    const std::size_t at =
        static_cast<std::size_t>(std::find(star.begin(), star.end(), back) - star.begin());
    // Adding size - 1 steps back by one and wraps around. At a node with one live edge this
    // returns the way back itself. Turning this way keeps the face on the left, so an inner
    // boundary runs counter-clockwise and an outer one clockwise.
    return star[(at + star.size() - 1) % star.size()];
  }

  // Walks in the order of their lowest half-edge.
  std::vector<std::vector<std::size_t>> walks() const {
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> seen(2 * alive.size(), false);
    for (std::size_t start = 0; start < 2 * alive.size(); ++start) {
      if (!alive[start / 2] || seen[start]) continue;
      out.emplace_back();
      std::size_t h = start;
      do {
        seen[h] = true;
        out.back().push_back(h);
        h = next(h);
      } while (h != start);
    }
    return out;
  }
};

struct Ring {
  std::vector<std::size_t> edges;  // half-edges
  std::vector<Coord> points;
  mpq_class area;
  // The lowest segment end of the ring, 2 * segment + side; half of it is the segment.
  std::size_t order = 0;
  std::uint32_t group = 0;
  std::size_t parent = SIZE_MAX;
};

}  // namespace

geometry::Polygons PolygonizeModel(std::span<const geometry::Segment> segments,
                                   const geometry::PolygonizeOptions& options,
                                   std::span<const std::uint32_t> groups) {
  geometry::LineJoinOptions matching;
  matching.decimals = options.decimals;
  matching.tolerance = options.tolerance;
  const geometry::KeyedEnds keys = EndKeysModel(segments, matching, groups);
  Graph graph{keys, {}, {}, {}, {}};
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t a = keys.key[2 * s], b = keys.key[2 * s + 1];
    bool repeated = a == b;
    for (std::size_t e = 0; e < graph.segment.size() && !repeated; ++e) {
      repeated =
          (graph.from[e] == a && graph.to[e] == b) || (graph.from[e] == b && graph.to[e] == a);
    }
    // Zero-length segments and later copies of an edge, in either direction, are dropped: the
    // first segment stands for the edge.
    if (repeated) continue;
    graph.segment.push_back(s);
    graph.from.push_back(a);
    graph.to.push_back(b);
    graph.alive.push_back(true);
  }

  geometry::Polygons out;
  // One edge is removed per round and the scan starts again, because its removal can leave a
  // neighbour dangling. The order of removal does not matter, as the list is sorted later.
  for (bool removed = true; removed;) {
    removed = false;
    for (std::size_t e = 0; e < graph.alive.size() && !removed; ++e) {
      if (graph.alive[e] && (graph.degree(graph.from[e]) == 1 || graph.degree(graph.to[e]) == 1)) {
        graph.alive[e] = false;
        out.dangles.push_back(graph.segment[e]);
        removed = true;
      }
    }
  }
  std::vector<std::vector<std::size_t>> walks = graph.walks();
  std::vector<std::size_t> walkOf(2 * graph.alive.size());
  for (std::size_t w = 0; w < walks.size(); ++w) {
    for (const std::size_t h : walks[w]) walkOf[h] = w;
  }
  for (std::size_t e = 0; e < graph.alive.size(); ++e) {
    // The walks are those from before this loop. That is sound because taking out one such edge
    // splits a walk but never puts the two sides of another edge on different walks or on the same
    // one.
    if (graph.alive[e] && walkOf[2 * e] == walkOf[2 * e + 1]) {
      graph.alive[e] = false;
      out.cutEdges.push_back(graph.segment[e]);
    }
  }
  walks = graph.walks();
  std::sort(out.dangles.begin(), out.dangles.end());

  // Rings: each walk's innermost loop between two visits of a node cut out,
  // until no node repeats.
  std::vector<Ring> rings;
  for (std::vector<std::size_t> walk : walks) {
    while (!walk.empty()) {
      std::size_t from = 0, to = walk.size();
      // Finds the first position whose node occurred before, with its nearest earlier visit. Nodes
      // A B C B D give from = 1 and to = 3: the ring B C is cut out and A B D remains. Without a
      // repeat the whole walk is the ring.
      for (std::size_t j = 0; j < walk.size() && to == walk.size(); ++j) {
        for (std::size_t i = j; i-- > 0;) {
          if (graph.origin(walk[i]) == graph.origin(walk[j])) {
            from = i;
            to = j;
            break;
          }
        }
      }
      Ring ring;
      ring.edges.assign(walk.begin() + static_cast<std::ptrdiff_t>(from),
                        walk.begin() + static_cast<std::ptrdiff_t>(to));
      walk.erase(walk.begin() + static_cast<std::ptrdiff_t>(from),
                 walk.begin() + static_cast<std::ptrdiff_t>(to));
      rings.push_back(std::move(ring));
    }
  }
  for (Ring& ring : rings) {
    // From the node of the lowest key, which holds the earliest end.
    std::rotate(ring.edges.begin(),
                std::min_element(ring.edges.begin(), ring.edges.end(),
                                 [&](std::size_t a, std::size_t b) {
                                   return graph.origin(a) < graph.origin(b);
                                 }),
                ring.edges.end());
    ring.order = SIZE_MAX;
    for (const std::size_t h : ring.edges) {
      ring.points.push_back(graph.at(graph.origin(h)));
      ring.order = std::min(ring.order, 2 * graph.segment[h / 2] + h % 2);
    }
    ring.area = TwiceArea(ring.points);
    ring.group = groups.empty() ? 0 : groups[ring.order / 2];
  }
  for (Ring& hole : rings) {
    if (sgn(hole.area) >= 0) continue;
    for (std::size_t s = 0; s < rings.size(); ++s) {
      const Ring& shell = rings[s];
      if (sgn(shell.area) <= 0 || shell.group != hole.group) continue;
      // A node of the hole that is not the shell's.
      const Coord* test = nullptr;
      // Hole and shell may touch at nodes, where Inside gives false, so a node of the hole's own
      // decides. If all are shared, this shell is passed over.
      for (const Coord& p : hole.points) {
        if (std::none_of(shell.points.begin(), shell.points.end(),
                         [&](const Coord& q) { return q.x == p.x && q.y == p.y; })) {
          test = &p;
          break;
        }
      }
      if (test == nullptr || !Inside(*test, shell.points)) continue;
      if (hole.parent == SIZE_MAX || shell.area < rings[hole.parent].area) hole.parent = s;
    }
  }

  std::map<std::uint32_t, std::size_t> groupFirst;
  // emplace keeps the first entry, so each group maps to its earliest segment.
  for (std::size_t s = 0; s < groups.size(); ++s) groupFirst.emplace(groups[s], s);
  std::vector<std::size_t> shells;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    if (sgn(rings[r].area) > 0) shells.push_back(r);
  }
  auto rank = [&](std::size_t r) {
    return std::pair(groups.empty() ? 0 : groupFirst[rings[r].group], rings[r].order);
  };
  std::sort(shells.begin(), shells.end(),
            [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  auto write = [&](const Ring& ring) {
    // Runs one past the end so that the first node is written again and closes the ring.
    for (std::size_t i = 0; i <= ring.edges.size(); ++i) {
      const std::uint32_t node = graph.origin(ring.edges[i % ring.edges.size()]);
      out.points.push_back(keys.points[node]);
      out.sources.push_back(keys.sources[node]);
    }
    out.ringOffsets.push_back(out.points.size());
  };
  out.ringOffsets.push_back(0);
  out.polygonOffsets.push_back(0);
  for (const std::size_t s : shells) {
    write(rings[s]);
    std::vector<std::size_t> holes;
    // A clockwise ring that no shell holds has no parent and is written nowhere: it is the outer
    // side of a connected part.
    for (std::size_t r = 0; r < rings.size(); ++r) {
      if (rings[r].parent == s) holes.push_back(r);
    }
    std::sort(holes.begin(), holes.end(),
              [&](std::size_t a, std::size_t b) { return rings[a].order < rings[b].order; });
    for (const std::size_t h : holes) write(rings[h]);
    out.polygonOffsets.push_back(out.ringOffsets.size() - 1);
    if (!groups.empty()) out.groups.push_back(rings[s].group);
  }
  return out;
}

}  // namespace model
