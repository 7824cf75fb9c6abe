#include "geometry/polygonize.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "geometry/detail/box_index.h"
#include "geometry/detail/fast_path_counts.h"
#include "geometry/detail/line_keys.h"
#include "geometry/detail/ring_predicates.h"

namespace geometry {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The planar graph of the matched ends: node = end key, edge e = the first
// segment between two nodes, half-edge 2e runs along the segment, 2e + 1
// against it.
class PlanarGraph {
 public:
  PlanarGraph(std::span<const Segment> segments, const detail::LineKeys& keys) : keys_(keys) {
    collectEdges(segments.size());
    buildStars();
  }

  std::size_t edges() const { return segment_.size(); }
  std::size_t segment(std::size_t e) const { return segment_[e]; }
  std::uint32_t origin(std::uint32_t h) const { return origin_[h]; }
  const Coord& point(std::uint32_t node) const { return keys_.vertex[node].point; }
  std::size_t source(std::uint32_t node) const { return keys_.vertex[node].source; }
  std::size_t nodes() const { return keys_.vertex.size(); }

  // Removes the dangles, edge by edge from the ends of degree one, and lists
  // their segments.
  void removeDangles(std::vector<std::size_t>& dangles) {
    std::vector<std::uint32_t> degree(nodes(), 0);
    for (std::size_t v = 0; v < nodes(); ++v) degree[v] = starOffset_[v + 1] - starOffset_[v];
    std::vector<std::uint32_t> pending;
    for (std::uint32_t v = 0; v < nodes(); ++v) {
      if (degree[v] == 1) pending.push_back(v);
    }
    while (!pending.empty()) {
      const std::uint32_t v = pending.back();
      pending.pop_back();
      if (degree[v] != 1) continue;
      // A node is scanned once, when its degree drops to one: linear in all.
      for (std::uint32_t i = starOffset_[v]; i < starOffset_[v + 1]; ++i) {
        const std::uint32_t h = star_[i];
        if (!alive_[h / 2]) continue;
        alive_[h / 2] = 0;
        dangles.push_back(segment_[h / 2]);
        --degree[v];
        const std::uint32_t w = origin(h ^ 1);
        if (--degree[w] == 1) pending.push_back(w);
        break;
      }
    }
  }

  // Lists the edges with one face on both sides, once the faces are traced.
  void listCutEdges(std::vector<std::size_t>& cutEdges) const {
    for (std::size_t e = 0; e < edges(); ++e) {
      if (alive_[e] && face_[2 * e] == face_[2 * e + 1]) cutEdges.push_back(segment_[e]);
    }
  }

  // Traces the faces: each half-edge's next (dangles gone) is the one that leaves its
  // end next clockwise from its way back, so that every face lies on the
  // left of its walk. Walks are numbered in the order of their lowest
  // half-edge; walk w holds the half-edges [walkOffset[w], walkOffset[w + 1])
  // of `walkEdges`, in order.
  void traceFaces() {
    compactStars();
    face_.assign(2 * edges(), kNone);
    walkEdges_.clear();
    walkOffset_.assign(1, 0);
    for (std::uint32_t start = 0; start < 2 * edges(); ++start) {
      if (!alive_[start / 2] || face_[start] != kNone) continue;
      const auto walk = static_cast<std::uint32_t>(walkOffset_.size() - 1);
      std::uint32_t h = start;
      do {
        face_[h] = walk;
        walkEdges_.push_back(h);
        h = next(h);
      } while (h != start);
      walkOffset_.push_back(walkEdges_.size());
    }
  }

  std::size_t walks() const { return walkOffset_.size() - 1; }
  std::span<const std::uint32_t> walk(std::size_t w) const {
    return std::span(walkEdges_).subspan(walkOffset_[w], walkOffset_[w + 1] - walkOffset_[w]);
  }

 private:
  std::uint32_t key(std::size_t end) const {
    const auto& ends = keys_.keyed.ends[end / 2];
    return end & 1 ? ends.end : ends.start;
  }

  // The first segment of each pair of distinct nodes, in input order.
  void collectEdges(std::size_t segments) {
    // Segments by their lower node (a counting sort, so in segment order
    // within a node); a segment repeats one when its higher node was marked
    // by an earlier one of the same lower node.
    std::vector<std::uint32_t> offset(nodes() + 1, 0);
    for (std::size_t s = 0; s < segments; ++s) {
      const std::uint32_t a = key(2 * s), b = key(2 * s + 1);
      if (a != b) ++offset[std::min(a, b) + 1];
    }
    std::partial_sum(offset.begin(), offset.end(), offset.begin());
    std::vector<std::uint32_t> byLower(offset.back());
    std::vector<std::uint32_t> fill(offset.begin(), offset.end() - 1);
    for (std::size_t s = 0; s < segments; ++s) {
      const std::uint32_t a = key(2 * s), b = key(2 * s + 1);
      if (a != b) byLower[fill[std::min(a, b)]++] = static_cast<std::uint32_t>(s);
    }
    std::vector<std::uint8_t> kept(segments, 0);
    std::vector<std::uint32_t>& markedBy = fill;  // per higher node: the last lower node to see it
    std::fill(markedBy.begin(), markedBy.end(), kNone);
    for (std::uint32_t v = 0; v < nodes(); ++v) {
      for (std::uint32_t i = offset[v]; i < offset[v + 1]; ++i) {
        const std::uint32_t s = byLower[i];
        const std::uint32_t higher = std::max(key(2 * s), key(2 * s + 1));
        if (markedBy[higher] == v) continue;
        markedBy[higher] = v;
        kept[s] = 1;
      }
    }
    for (std::size_t s = 0; s < segments; ++s) {
      if (kept[s]) segment_.push_back(static_cast<std::uint32_t>(s));
    }
    alive_.assign(segment_.size(), 1);
    origin_.resize(2 * segment_.size());
    for (std::size_t e = 0; e < segment_.size(); ++e) {
      origin_[2 * e] = key(2 * segment_[e]);
      origin_[2 * e + 1] = key(2 * segment_[e] + 1);
    }
  }

  // Every node's leaving half-edges, counter-clockwise from the +x axis.
  void buildStars() {
    starOffset_.assign(nodes() + 1, 0);
    for (std::uint32_t h = 0; h < 2 * edges(); ++h) ++starOffset_[origin(h) + 1];
    std::partial_sum(starOffset_.begin(), starOffset_.end(), starOffset_.begin());
    star_.resize(2 * edges());
    std::vector<std::uint32_t> fill(starOffset_.begin(), starOffset_.end() - 1);
    for (std::uint32_t h = 0; h < 2 * edges(); ++h) star_[fill[origin(h)]++] = h;
    for (std::uint32_t v = 0; v < nodes(); ++v) {
      const Coord& centre = point(v);
      // Collinear directions tie only on input that is not noded; the
      // half-edge number keeps the order the same however it is sorted.
      auto before = [&](std::uint32_t a, std::uint32_t b) {
        const Coord& pa = point(origin(a ^ 1));
        const Coord& pb = point(origin(b ^ 1));
        if (detail::AngleBefore(centre, pa, pb)) return true;
        if (detail::AngleBefore(centre, pb, pa)) return false;
        return a < b;
      };
      const auto first = star_.begin() + starOffset_[v], last = star_.begin() + starOffset_[v + 1];
      if (last - first > 8) {
        std::sort(first, last, before);
        continue;
      }
      // Most nodes have a few edges: an insertion sort.
      for (auto it = first; it != last; ++it) {
        const std::uint32_t h = *it;
        auto at = it;
        for (; at != first && before(h, *(at - 1)); --at) *at = *(at - 1);
        *at = h;
      }
    }
  }

  // Drops the dead half-edges from the stars, keeping their order, and notes
  // each live half-edge's place in its star.
  void compactStars() {
    position_.assign(2 * edges(), 0);
    std::uint32_t out = 0;
    for (std::size_t v = 0; v < nodes(); ++v) {
      const std::uint32_t first = starOffset_[v], last = starOffset_[v + 1];
      starOffset_[v] = out;
      for (std::uint32_t i = first; i < last; ++i) {
        const std::uint32_t h = star_[i];
        if (!alive_[h / 2]) continue;
        position_[h] = out - starOffset_[v];
        star_[out++] = h;
      }
      if (v + 1 == nodes()) starOffset_[v + 1] = out;
    }
    star_.resize(out);
  }

  std::uint32_t next(std::uint32_t h) const {
    const std::uint32_t back = h ^ 1;
    const std::uint32_t v = origin(back);
    const std::uint32_t first = starOffset_[v], degree = starOffset_[v + 1] - first;
    const std::uint32_t at = position_[back];
    return star_[first + (at == 0 ? degree - 1 : at - 1)];
  }

  const detail::LineKeys& keys_;
  std::vector<std::uint32_t> segment_;  // per edge: its segment
  std::vector<std::uint8_t> alive_;     // per edge: neither dangle nor cut edge
  std::vector<std::uint32_t> origin_;   // per half-edge: the node it leaves
  std::vector<std::uint32_t> starOffset_, star_, position_;
  std::vector<std::uint32_t> face_;  // per half-edge: its walk
  std::vector<std::uint32_t> walkEdges_;
  std::vector<std::size_t> walkOffset_;
};

// A simple ring cut from a walk: its half-edges [first, first + size) of the
// ring list, in walk order.
struct Ring {
  std::size_t first = 0, size = 0;
  std::uint32_t walk = 0;
  int sign = 0;
  double area = 0, error = 0;
  std::size_t order = 0;  // the lowest 2 * segment + (1 when it runs against it)
  std::uint32_t group = 0;
  std::uint32_t parent = kNone;  // a hole's shell
};

}  // namespace

Polygons Polygonize(std::span<const Segment> segments, const PolygonizeOptions& options,
                    std::span<const std::uint32_t> groups) {
  LineJoinOptions matching;
  matching.decimals = options.decimals;
  matching.tolerance = options.tolerance;
  const detail::LineKeys keys = detail::KeyLines(segments, matching, groups);

  Polygons out;
  PlanarGraph graph(segments, keys);
  graph.removeDangles(out.dangles);
  graph.traceFaces();
  // The faces are not traced again without the cut edges: on a walk, each
  // cut edge is passed there and straight back, so the walk's cutting into
  // rings below gives it a ring of its own, of zero area, which bounds
  // nothing, and leaves the other rings as a new tracing would.
  graph.listCutEdges(out.cutEdges);
  std::sort(out.dangles.begin(), out.dangles.end());

  // Each walk cut into simple rings where it passes a node twice (a hole
  // touching its shell, shells touching at a point): the ring closes at the
  // node's earlier visit.
  std::vector<std::uint32_t> ringEdges;
  std::vector<Ring> rings;
  std::vector<std::uint32_t> stack;
  std::vector<std::uint32_t> stackAt(graph.nodes(), kNone);
  auto cut = [&](std::size_t from, std::uint32_t walk) {
    Ring ring;
    ring.first = ringEdges.size();
    ring.walk = walk;
    for (std::size_t i = from; i < stack.size(); ++i) {
      ringEdges.push_back(stack[i]);
      stackAt[graph.origin(stack[i])] = kNone;
    }
    ring.size = stack.size() - from;
    stack.resize(from);
    rings.push_back(ring);
  };
  for (std::uint32_t w = 0; w < graph.walks(); ++w) {
    for (const std::uint32_t h : graph.walk(w)) {
      const std::uint32_t v = graph.origin(h);
      if (stackAt[v] != kNone) cut(stackAt[v], w);
      stackAt[v] = static_cast<std::uint32_t>(stack.size());
      stack.push_back(h);
    }
    cut(0, w);
  }

  auto ringPoint = [&](const Ring& ring) {
    return [&graph, &ringEdges, &ring](std::size_t i) -> const Coord& {
      return graph.point(graph.origin(ringEdges[ring.first + i]));
    };
  };
  std::vector<std::uint32_t> walkShell(graph.walks(), kNone);
  for (std::uint32_t r = 0; r < rings.size(); ++r) {
    Ring& ring = rings[r];
    ring.sign = detail::RingAreaSign(ring.size, ringPoint(ring), ring.area, ring.error);
    ring.order = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < ring.size; ++i) {
      const std::uint32_t h = ringEdges[ring.first + i];
      ring.order = std::min(ring.order, 2 * graph.segment(h / 2) + (h & 1));
    }
    ring.group = groups.empty() ? 0 : groups[ring.order / 2];
    if (ring.sign > 0 && walkShell[ring.walk] == kNone) walkShell[ring.walk] = r;
  }

  // A hole on the walk of a shell is that shell's; the holes of a walk
  // without one (a component's outline) lie in the smallest shell around any
  // of its nodes, which touch no other component.
  std::vector<std::uint32_t> shells, outlines;  // outlines: one ring of each such walk
  {
    std::vector<std::uint8_t> seen(graph.walks(), 0);
    for (std::uint32_t r = 0; r < rings.size(); ++r) {
      const Ring& ring = rings[r];
      if (ring.sign > 0) shells.push_back(r);
      if (ring.sign < 0 && walkShell[ring.walk] == kNone && !seen[ring.walk]) {
        seen[ring.walk] = 1;
        outlines.push_back(r);
      }
    }
  }
  std::vector<std::uint32_t> walkContainer(graph.walks(), kNone);
  // With many outlines, a shell of many vertices is tested through its bands
  // of height, made when first asked.
  constexpr std::size_t kBandedFrom = 64;
  std::unordered_map<std::uint32_t, std::unique_ptr<detail::RingBands>> bands;
  auto inside = [&](const Coord& p, std::uint32_t s, bool banded) {
    const Ring& shell = rings[s];
    if (!banded || shell.size < kBandedFrom)
      return detail::StrictlyInside(p, shell.size, ringPoint(shell));
    auto [at, made] = bands.try_emplace(s);
    if (made) {
      at->second = std::make_unique<detail::RingBands>();
      if (at->second->Build(shell.size, ringPoint(shell))) {
        detail::Count(detail::ProcessFastPathCounters().bandedRings);
      } else {
        at->second.reset();
      }
    }
    return at->second ? at->second->StrictlyInside(p, shell.size, ringPoint(shell))
                      : detail::StrictlyInside(p, shell.size, ringPoint(shell));
  };
  auto offer = [&](std::uint32_t outline, const Coord& p, std::uint32_t s, std::uint32_t& best,
                   bool banded) {
    const Ring& shell = rings[s];
    if (shell.group != rings[outline].group || !inside(p, s, banded)) return;
    if (best == kNone ||
        detail::AreaLess(shell.size, ringPoint(shell), shell.area, shell.error, rings[best].size,
                         ringPoint(rings[best]), rings[best].area, rings[best].error)) {
      best = s;
    }
  };
  // A few outlines (a grid's one) test every shell's box; more go through a
  // tree of the boxes.
  constexpr std::size_t kIndexedFrom = 8;
  if (outlines.size() >= kIndexedFrom) {
    std::vector<detail::Box> boxes;
    boxes.reserve(shells.size());
    for (const std::uint32_t s : shells) {
      detail::Box box{
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
      for (std::size_t i = 0; i < rings[s].size; ++i) {
        const Coord& p = ringPoint(rings[s])(i);
        box.Add({p.x, p.y, p.x, p.y});
      }
      boxes.push_back(box);
    }
    detail::BoxIndex index;
    index.Build(boxes);
    for (const std::uint32_t outline : outlines) {
      detail::Count(detail::ProcessFastPathCounters().indexedHoles);
      const Coord& p = ringPoint(rings[outline])(0);
      std::uint32_t best = kNone;
      index.ForEachHolding(p.x, p.y,
                           [&](std::size_t s) { offer(outline, p, shells[s], best, true); });
      walkContainer[rings[outline].walk] = best;
    }
  } else {
    for (const std::uint32_t outline : outlines) {
      const Coord& p = ringPoint(rings[outline])(0);
      std::uint32_t best = kNone;
      for (const std::uint32_t s : shells) {
        // The box test first, as the tree would: most shells are far away.
        const Ring& shell = rings[s];
        bool below = true, above = true, left = true, right = true;
        for (std::size_t i = 0; i < shell.size && (below || above || left || right); ++i) {
          const Coord& q = ringPoint(shell)(i);
          below = below && q.y < p.y;
          above = above && q.y > p.y;
          left = left && q.x < p.x;
          right = right && q.x > p.x;
        }
        if (!(below || above || left || right)) offer(outline, p, s, best, false);
      }
      walkContainer[rings[outline].walk] = best;
    }
  }
  for (Ring& ring : rings) {
    if (ring.sign >= 0) continue;
    ring.parent = walkShell[ring.walk] != kNone ? walkShell[ring.walk] : walkContainer[ring.walk];
  }

  // Polygons by their group's first segment, then by their shell's order;
  // holes by their order.
  std::unordered_map<std::uint32_t, std::size_t> groupFirst;
  for (std::size_t s = groups.size(); s-- > 0;) groupFirst[groups[s]] = s;
  auto rank = [&](const Ring& ring) {
    return std::pair(groups.empty() ? 0 : groupFirst[ring.group], ring.order);
  };
  std::sort(shells.begin(), shells.end(),
            [&](std::uint32_t a, std::uint32_t b) { return rank(rings[a]) < rank(rings[b]); });
  std::vector<std::uint32_t> holes;
  for (std::uint32_t r = 0; r < rings.size(); ++r) {
    if (rings[r].sign < 0 && rings[r].parent != kNone) holes.push_back(r);
  }
  std::sort(holes.begin(), holes.end(),
            [&](std::uint32_t a, std::uint32_t b) { return rings[a].order < rings[b].order; });
  std::vector<std::uint32_t> holeOffset(rings.size() + 1, 0);
  for (const std::uint32_t h : holes) ++holeOffset[rings[h].parent + 1];
  std::partial_sum(holeOffset.begin(), holeOffset.end(), holeOffset.begin());
  std::vector<std::uint32_t> holesByShell(holes.size());
  {
    std::vector<std::uint32_t> fill(holeOffset.begin(), holeOffset.end() - 1);
    for (const std::uint32_t h : holes) holesByShell[fill[rings[h].parent]++] = h;
  }

  // Each ring written from its node of the earliest end (the lowest key),
  // and closed.
  auto write = [&](const Ring& ring) {
    std::size_t start = 0;
    for (std::size_t i = 1; i < ring.size; ++i) {
      if (graph.origin(ringEdges[ring.first + i]) < graph.origin(ringEdges[ring.first + start])) {
        start = i;
      }
    }
    for (std::size_t i = 0; i <= ring.size; ++i) {
      const std::uint32_t node = graph.origin(ringEdges[ring.first + (start + i) % ring.size]);
      out.points.push_back(graph.point(node));
      out.sources.push_back(graph.source(node));
    }
    out.ringOffsets.push_back(out.points.size());
  };
  std::size_t vertices = 0;
  for (const std::uint32_t s : shells) vertices += rings[s].size + 1;
  for (const std::uint32_t h : holes) vertices += rings[h].size + 1;
  out.points.reserve(vertices);
  out.sources.reserve(vertices);
  out.ringOffsets.reserve(shells.size() + holes.size() + 1);
  out.polygonOffsets.reserve(shells.size() + 1);
  out.ringOffsets.push_back(0);
  out.polygonOffsets.push_back(0);
  for (const std::uint32_t s : shells) {
    write(rings[s]);
    for (std::uint32_t i = holeOffset[s]; i < holeOffset[s + 1]; ++i) write(rings[holesByShell[i]]);
    out.polygonOffsets.push_back(out.ringOffsets.size() - 1);
    if (!groups.empty()) out.groups.push_back(rings[s].group);
  }
  return out;
}

}  // namespace geometry
