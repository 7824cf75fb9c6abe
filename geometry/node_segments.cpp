#include "geometry/node_segments.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "geometry/bit_cast.h"
#include "geometry/detail/hot_pixels.h"
#include "geometry/detail/near_points.h"
#include "geometry/detail/node_predicates.h"
#include "geometry/detail/segment_sweep.h"
#include "geometry/end_keys.h"

namespace geometry {

namespace {

using detail::UInt128;

constexpr std::uint32_t kNoList = static_cast<std::uint32_t>(-1);
// Rounded crossings bend segments, which may meet again; each round nodes
// the bent result anew. One or two rounds settle real data; the cap stops
// an input with details far finer than the rounding next to them, whose
// pieces multiply round after round (a fuzzed input of 24 segments made
// 600,000 pieces in 64 rounds).
constexpr int kMaxRounds = 8;

// A piece of an input segment between two vertices, in the origin's
// direction, and its place along the origin as a range of ranks.
struct Piece {
  std::uint32_t from, to;
  std::uint32_t origin;
  UInt128 rankLow, rankHigh;
  std::uint32_t sourceList = kNoList;  // an index in the lists, or none: just the origin
};

struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
    return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

// The vertices of one group: points met by pieces, each once.
class Vertices {
 public:
  std::uint32_t Find(Coord p) const {
    const auto it = index_.find(KeyOf(p));
    return it == index_.end() ? kNoList : it->second;
  }
  std::uint32_t Add(Coord p, std::size_t source) {
    const auto [it, added] = index_.emplace(KeyOf(p), static_cast<std::uint32_t>(points.size()));
    if (added) {
      points.push_back(p);
      sources.push_back(source);
    }
    return it->second;
  }

  std::vector<Coord> points;
  std::vector<std::size_t> sources;

 private:
  static std::pair<std::uint64_t, std::uint64_t> KeyOf(Coord p) {
    return {BitCast<std::uint64_t>(p.x + 0.0), BitCast<std::uint64_t>(p.y + 0.0)};
  }
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, PairHash> index_;
};

bool Before(Coord a, Coord b) {
  return a.x < b.x || (a.x == b.x && a.y < b.y);
}

class GroupNoder {
 public:
  GroupNoder(const NodeOptions& options, std::vector<std::vector<std::uint32_t>>& lists)
      : options_(options), lists_(lists) {}

  Vertices vertices;
  std::vector<Piece> pieces;

  void Node() {
    if (options_.tolerance && *options_.tolerance > 0) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> splits;
      std::vector<detail::NearSegment> near(pieces.size());
      for (std::size_t i = 0; i < pieces.size(); ++i) near[i] = {pieces[i].from, pieces[i].to};
      detail::NearPoints(vertices.points, near, *options_.tolerance, splits);
      Split(splits);
    }
    // Snap rounding leaves nothing to node where the grid is coarser than the
    // doubles; the rounds after it check that with one sweep, and node what a
    // grid about as fine as the doubles left (its centers are rounded by more
    // than its cells are wide).
    const bool snapped = options_.crossings && options_.decimals;
    if (snapped) SnapRound(*options_.decimals);
    for (int round = 0; round < kMaxRounds; ++round) {
      const bool bent = SweepRound();
      if (snapped && round == 0 && (bent || lastSplits_ != 0)) {
        detail::ProcessSnapLeftovers().fetch_add(1, std::memory_order_relaxed);
      }
      if (!bent) break;
    }
  }

 private:
  // Snap rounding: one sweep finds the crossings, each rounded to the grid
  // makes a hot pixel, as does every vertex; then every piece is bent
  // through the centers of the hot pixels it passes through, in order along
  // it. The bent pieces neither cross nor hold a vertex on an interior, so
  // nothing is noded again.
  void SnapRound(int decimals) {
    std::vector<detail::SweepSegment> sweep(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      const bool forward = Before(vertices.points[p.from], vertices.points[p.to]);
      sweep[i] = forward ? detail::SweepSegment{p.from, p.to} : detail::SweepSegment{p.to, p.from};
    }
    // Crossings' centers become vertices after the sweep, which reads them.
    std::vector<Coord> centers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> forced;  // piece, index in centers
    detail::SweepSegments(vertices.points, sweep, [&](const detail::SweepMeeting& meeting) {
      if (meeting.crossing == nullptr) return;
      bool exact = true;
      centers.push_back(RoundCrossing(*meeting.crossing, exact, true));
      for (const std::uint32_t s : meeting.interiors) {
        forced.emplace_back(s, static_cast<std::uint32_t>(centers.size() - 1));
      }
    });
    std::vector<std::uint32_t> vertexOf(centers.size());
    for (std::size_t i = 0; i < centers.size(); ++i) {
      vertexOf[i] = vertices.Add(centers[i], NodedSegments::kNewPoint);
    }
    for (auto& f : forced) f.second = vertexOf[f.second];
    std::vector<detail::NearSegment> bend(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) bend[i] = {pieces[i].from, pieces[i].to};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> splits;
    detail::SnapToHotPixels(vertices.points, bend, decimals, std::move(forced), splits);
    Split(splits);
  }

  // One sweep and its splits; true when a rounded crossing bent a piece.
  bool SweepRound() {
    std::vector<detail::SweepSegment> sweep(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      const bool forward = Before(vertices.points[p.from], vertices.points[p.to]);
      sweep[i] = forward ? detail::SweepSegment{p.from, p.to} : detail::SweepSegment{p.to, p.from};
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> splits;  // piece, vertex
    std::vector<Coord> added;  // crossings' points, made vertices after the sweep
    Vertices& known = vertices;
    const std::size_t firstAdded = known.points.size();
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, PairHash> addedIndex;
    bool bent = false;
    detail::SweepSegments(known.points, sweep, [&](const detail::SweepMeeting& meeting) {
      std::uint32_t v = meeting.vertex;
      if (meeting.crossing != nullptr) {
        if (!options_.crossings) return;
        bool exact = true;
        const Coord at = RoundCrossing(*meeting.crossing, exact);
        bent = bent || !exact;
        v = known.Find(at);
        if (v == kNoList) {
          const std::pair<std::uint64_t, std::uint64_t> key{BitCast<std::uint64_t>(at.x + 0.0),
                                                            BitCast<std::uint64_t>(at.y + 0.0)};
          const auto [it, isNew] =
              addedIndex.emplace(key, static_cast<std::uint32_t>(firstAdded + added.size()));
          if (isNew) added.push_back(at);
          v = it->second;
        }
      }
      for (const std::uint32_t s : meeting.interiors) splits.emplace_back(s, v);
    });
    for (const Coord& p : added) known.Add(p, NodedSegments::kNewPoint);
    // Splits come in sweep order, which is each piece's order from its left end.
    std::stable_sort(splits.begin(), splits.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < splits.size();) {
      std::size_t j = i;
      while (j < splits.size() && splits[j].first == splits[i].first) ++j;
      const Piece& p = pieces[splits[i].first];
      if (!Before(vertices.points[p.from], vertices.points[p.to])) {
        std::reverse(splits.begin() + static_cast<std::ptrdiff_t>(i),
                     splits.begin() + static_cast<std::ptrdiff_t>(j));
      }
      i = j;
    }
    lastSplits_ = splits.size();
    Split(splits);
    return bent;
  }

  // The crossing's point: the nearest double, or the nearest grid point.
  Coord RoundCrossing(const detail::Crossing& c, bool& exact, bool tiesUp = false) const {
    Coord at{};
    for (int axis = 0; axis < 2; ++axis) {
      auto coordinate = [axis](Coord p) { return axis == 0 ? p.x : p.y; };
      const double lo = std::max(std::min(coordinate(c.p1), coordinate(c.p2)),
                                 std::min(coordinate(c.q1), coordinate(c.q2)));
      const double hi = std::min(std::max(coordinate(c.p1), coordinate(c.p2)),
                                 std::max(coordinate(c.q1), coordinate(c.q2)));
      double v = detail::NearestDouble(c, axis, lo, hi, exact);
      if (options_.decimals)
        v = detail::NearestOnGrid(c, axis, v, *options_.decimals, exact, tiesUp);
      (axis == 0 ? at.x : at.y) = v;
    }
    return at;
  }

  // Splits pieces at vertices, given per piece in order along its direction,
  // and keeps one piece of each pair of vertices.
  void Split(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits) {
    std::vector<Piece> next;
    next.reserve(pieces.size() + splits.size());
    std::size_t at = 0;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      chain.assign(1, p.from);
      for (; at < splits.size() && splits[at].first == i; ++at) chain.push_back(splits[at].second);
      chain.push_back(p.to);
      const UInt128 step = (p.rankHigh - p.rankLow) / (chain.size() - 1);
      for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        if (chain[k] == chain[k + 1]) continue;
        Piece q = p;
        q.from = chain[k];
        q.to = chain[k + 1];
        q.rankLow = p.rankLow + step * k;
        q.rankHigh = k + 2 == chain.size() ? p.rankHigh : q.rankLow + step;
        next.push_back(q);
      }
    }
    // One piece for each pair of vertices: the one of the earliest origin
    // (and earliest along it), with the sources of all.
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, PairHash> seen;
    pieces.clear();
    for (const Piece& q : next) {
      const std::pair<std::uint64_t, std::uint64_t> key{std::min(q.from, q.to),
                                                        std::max(q.from, q.to)};
      const auto [it, isNew] = seen.emplace(key, static_cast<std::uint32_t>(pieces.size()));
      if (isNew) {
        pieces.push_back(q);
        continue;
      }
      Piece& kept = pieces[it->second];
      std::vector<std::uint32_t> merged = SourcesOf(kept);
      const std::vector<std::uint32_t> more = SourcesOf(q);
      merged.insert(merged.end(), more.begin(), more.end());
      std::sort(merged.begin(), merged.end());
      merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
      if (q.origin < kept.origin || (q.origin == kept.origin && q.rankLow < kept.rankLow)) {
        const std::uint32_t list = kept.sourceList;
        kept = q;
        kept.sourceList = list;
      }
      // Lists are shared by the pieces of one split, so a merge makes a new one.
      kept.sourceList = static_cast<std::uint32_t>(lists_.size());
      lists_.push_back(std::move(merged));
    }
  }

  std::vector<std::uint32_t> SourcesOf(const Piece& p) const {
    return p.sourceList == kNoList ? std::vector<std::uint32_t>{p.origin} : lists_[p.sourceList];
  }

  const NodeOptions& options_;
  std::vector<std::vector<std::uint32_t>>& lists_;
  std::size_t lastSplits_ = 0;  // splits the last sweep round made
};

}  // namespace

NodedSegments NodeSegments(std::span<const Segment> segments, const NodeOptions& options,
                           std::span<const std::uint32_t> groups) {
  LineJoinOptions keying;
  keying.decimals = options.decimals;
  keying.tolerance = options.tolerance;
  // The join's matching decides which ends are one vertex, and checks the
  // options, the groups and the coordinates.
  const KeyedEnds keys = EndKeys(segments, keying, groups);

  // Each group's segments, groups in the order of their first segment.
  std::unordered_map<std::uint32_t, std::uint32_t> groupIndex;
  std::vector<std::vector<std::uint32_t>> members;
  for (std::uint32_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t g = groups.empty() ? 0 : groups[s];
    const auto [it, isNew] = groupIndex.emplace(g, static_cast<std::uint32_t>(members.size()));
    if (isNew) members.emplace_back();
    members[it->second].push_back(s);
  }

  struct Out {
    Segment segment;
    std::uint32_t origin;
    UInt128 rank;
    std::size_t fromSource, toSource;
    std::size_t sourcesAt, sourceCount;  // in outSources
  };
  std::vector<Out> out;
  std::vector<std::uint32_t> outSources;
  // A key belongs to one group, so one table serves them all.
  std::vector<std::uint32_t> vertexOfKey(keys.size(), kNoList);
  for (const std::vector<std::uint32_t>& group : members) {
    std::vector<std::vector<std::uint32_t>> lists;
    GroupNoder noder(options, lists);
    auto vertexOf = [&](std::size_t end) {
      const std::uint32_t k = keys.key[end];
      if (vertexOfKey[k] == kNoList)
        vertexOfKey[k] = noder.vertices.Add(keys.points[k], keys.sources[k]);
      return vertexOfKey[k];
    };
    for (const std::uint32_t s : group) {
      const std::uint32_t a = vertexOf(2 * std::size_t{s}), b = vertexOf(2 * std::size_t{s} + 1);
      // A segment whose ends are one point splits others there, but is no piece.
      if (a != b) noder.pieces.push_back(Piece{a, b, s, 0, ~UInt128{0}, kNoList});
    }
    noder.Node();
    for (const Piece& p : noder.pieces) {
      const std::size_t at = outSources.size();
      if (p.sourceList == kNoList) {
        outSources.push_back(p.origin);
      } else {
        outSources.insert(outSources.end(), lists[p.sourceList].begin(), lists[p.sourceList].end());
      }
      out.push_back(Out{Segment{{noder.vertices.points[p.from], noder.vertices.points[p.to]}},
                        p.origin, p.rankLow, noder.vertices.sources[p.from],
                        noder.vertices.sources[p.to], at, outSources.size() - at});
    }
  }
  std::sort(out.begin(), out.end(), [](const Out& a, const Out& b) {
    return a.origin != b.origin ? a.origin < b.origin : a.rank < b.rank;
  });

  NodedSegments result;
  result.segments.reserve(out.size());
  result.origins.reserve(out.size());
  result.endSources.reserve(2 * out.size());
  result.sourceOffsets.reserve(out.size() + 1);
  result.sourceOffsets.push_back(0);
  for (const Out& o : out) {
    result.segments.push_back(o.segment);
    result.origins.push_back(o.origin);
    result.endSources.push_back(o.fromSource);
    result.endSources.push_back(o.toSource);
    const auto first = outSources.begin() + static_cast<std::ptrdiff_t>(o.sourcesAt);
    result.sources.insert(result.sources.end(), first,
                          first + static_cast<std::ptrdiff_t>(o.sourceCount));
    result.sourceOffsets.push_back(result.sources.size());
  }
  return result;
}

}  // namespace geometry
