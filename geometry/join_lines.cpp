#include "geometry/join_lines.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>

#include "geometry/checkpoint.h"
#include "geometry/detail/component_parts.h"
#include "geometry/detail/fast_path_counts.h"
#include "geometry/detail/join_engine.h"
#include "geometry/detail/line_keys.h"
#include "geometry/join_tuning.h"
#include "geometry/large_array.h"
#include "geometry/parallel.h"

namespace geometry {
namespace {

// The chains of one walk: per chain its vertices as keys, whether it is
// closed, its first segment, and with provenance its items.
struct WalkedChains {
  std::vector<std::uint32_t> keys;
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint8_t> closed;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> segments;
  std::vector<std::uint8_t> reversed;
};

// Runs the engine built for these options over `keyed`, taking the chains in
// the walk's order; `segmentOf` and `keyOf` turn the walk's ids into the
// input's (identities for the whole input).
template <bool Directed, bool Split, bool Provenance, typename SegmentOf, typename KeyOf,
          typename Take>
void walk(detail::KeyedSegments<std::uint32_t>&& keyed, const SegmentOf& segmentOf,
          const KeyOf& keyOf, const Take& take) {
  using Engine = detail::JoinEngine<std::uint32_t, Directed, Split, Provenance>;
  Engine engine(std::move(keyed));
  std::size_t chainCount = 0;
  engine.run([&](const typename Engine::Chain& chain) {
    // A safe point between chains, every so many so that the walk stays fast.
    if ((++chainCount & 1023) == 0) detail::Checkpoint();
    take(chain, segmentOf, keyOf);
  });
}

// Vertices and items of the chains that a walk hands over, appended to `out`.
template <bool Provenance>
auto appendTo(WalkedChains& out) {
  return [&out](const auto& chain, const auto& segmentOf, const auto& keyOf) {
    chain.forEachKey([&](std::uint32_t key) { out.keys.push_back(keyOf(key)); });
    out.offsets.push_back(out.keys.size());
    out.closed.push_back(chain.closed() ? 1 : 0);
    out.first.push_back(segmentOf(chain.firstSegment()));
    if constexpr (Provenance) {
      chain.forEachItem([&](std::uint32_t segment, bool reversed) {
        out.segments.push_back(segmentOf(segment));
        out.reversed.push_back(reversed ? 1 : 0);
      });
    }
  };
}

// Joins the parts apart and puts their chains back in the order of their first
// segments, which is the order of the whole walk: out gets each vertex's key
// in `sources`.
template <bool Directed, bool Split, bool Provenance>
void walkParts(std::vector<detail::ComponentPart>& parts, std::size_t segmentCount,
               std::size_t threads, JoinedLines& out) {
  std::vector<WalkedChains> walked(parts.size());
  detail::Count(detail::ProcessFastPathCounters().partedWalks, parts.size());
  ForEachTask(parts.size(), threads, [&](std::size_t p) {
    detail::ComponentPart& part = parts[p];
    WalkedChains& chains = walked[p];
    chains.keys.reserve(part.segment.size() + part.segment.size() / 8 + 1);
    walk<Directed, Split, Provenance>(
        std::move(part.keyed), [&](std::uint32_t s) { return part.segment[s]; },
        [&](std::uint32_t k) { return part.key[k]; }, appendTo<Provenance>(chains));
    part = {};
  });

  // Each part's chains are in the order of their first segments already; a
  // merge of the parts by first segment gives the whole walk's order.
  std::vector<std::vector<std::size_t>> placeOf(walked.size());
  using Next = std::pair<std::uint32_t, std::size_t>;  // a part's next first segment, the part
  std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
  std::vector<std::size_t> taken(walked.size(), 0);
  for (std::size_t p = 0; p < walked.size(); ++p) {
    placeOf[p].resize(walked[p].first.size());
    if (!walked[p].first.empty()) next.emplace(walked[p].first[0], p);
  }
  out.offsets.push_back(0);
  while (!next.empty()) {
    const std::size_t p = next.top().second;
    next.pop();
    const WalkedChains& chains = walked[p];
    const std::size_t c = taken[p]++;
    placeOf[p][c] = out.closed.size();
    out.closed.push_back(chains.closed[c]);
    out.offsets.push_back(out.offsets.back() + chains.offsets[c + 1] - chains.offsets[c]);
    if (c + 1 < chains.first.size()) next.emplace(chains.first[c + 1], p);
  }
  // Advised for huge pages before the resize zeroes them: far fewer page
  // faults on one thread.
  out.sources.reserve(out.offsets.back());
  AdviseHugePages(out.sources.data(), out.sources.capacity() * sizeof(std::size_t));
  out.sources.resize(out.offsets.back());
  if constexpr (Provenance) {
    out.segments.resize(segmentCount);
    out.reversed.resize(segmentCount);
  }
  ForEachTask(walked.size(), threads, [&](std::size_t p) {
    const WalkedChains& chains = walked[p];
    for (std::size_t c = 0; c < chains.first.size(); ++c) {
      const std::size_t line = placeOf[p][c];
      std::copy(chains.keys.begin() + static_cast<std::ptrdiff_t>(chains.offsets[c]),
                chains.keys.begin() + static_cast<std::ptrdiff_t>(chains.offsets[c + 1]),
                out.sources.begin() + static_cast<std::ptrdiff_t>(out.offsets[line]));
      if constexpr (Provenance) {
        const std::size_t from = chains.offsets[c] - c, to = chains.offsets[c + 1] - c - 1;
        const std::size_t at = out.offsets[line] - line;
        for (std::size_t k = from; k < to; ++k) {
          out.segments[at + k - from] = chains.segments[k];
          out.reversed[at + k - from] = chains.reversed[k];
        }
      }
    }
  });
}

// Runs the engine built for these options over `keys` and collects its chains.
// `groups` as JoinLines has them: several groups, which no chain crosses, let
// a network split by its components.
template <bool Directed, bool Split, bool Provenance>
void collectChains(detail::LineKeys& keys, std::span<const std::uint32_t> groups,
                   JoinedLines& out) {
  const std::size_t segmentCount = keys.keyed.ends.size();
  const std::size_t threads = AvailableThreads();
  std::optional<std::vector<detail::ComponentPart>> parts;
  const PartedWalkTuning& tuning = PartedWalkTuning::Current();
  if (segmentCount >= tuning.fromSegments && threads > 1) {
    const std::size_t maxParts =
        std::max(tuning.partsPerThread * threads, segmentCount / tuning.partSegments);
    const bool grouped = std::any_of(groups.begin(), groups.end(),
                                     [&](std::uint32_t group) { return group != groups.front(); });
    parts = detail::SplitIntoComponentParts(keys.keyed, maxParts, threads, grouped);
  }
  // A polyline has one vertex more than items: with chains of a few segments
  // or more, an eighth more than the segments holds every vertex.
  const std::size_t vertices = segmentCount + segmentCount / 8 + 1;
  out.points.reserve(vertices);
  AdviseHugePages(out.points.data(), out.points.capacity() * sizeof(Coord));
  if (parts) {
    keys.keyed = {};
    walkParts<Directed, Split, Provenance>(*parts, segmentCount, threads, out);
    parts.reset();
#ifdef __GLIBC__
    // The parts' threads freed their memory into allocator arenas of their
    // own, which this thread's later work would not reuse: give it back.
    malloc_trim(0);
#endif
  } else {
    out.offsets.push_back(0);
    out.sources.reserve(vertices);
    AdviseHugePages(out.sources.data(), out.sources.capacity() * sizeof(std::size_t));
    if constexpr (Provenance) {
      out.segments.reserve(segmentCount);
      out.reversed.reserve(segmentCount);
    }
    // The walk writes each vertex's key where its source goes; the keys'
    // points and sources are read afterwards, in a pass of their own whose
    // reads do not wait on each other.
    const auto same = [](std::uint32_t id) { return id; };
    walk<Directed, Split, Provenance>(
        std::move(keys.keyed), same, same, [&](const auto& chain, const auto&, const auto&) {
          chain.forEachKey([&](std::size_t key) { out.sources.push_back(key); });
          out.offsets.push_back(out.sources.size());
          out.closed.push_back(chain.closed() ? 1 : 0);
          if constexpr (Provenance) {
            chain.forEachItem([&](std::size_t segment, bool reversed) {
              out.segments.push_back(segment);
              out.reversed.push_back(reversed ? 1 : 0);
            });
          }
        });
  }
  const std::size_t count = out.sources.size();
  out.points.resize(count);
  const std::size_t shares = count >= kThreadedFromItems ? threads : 1;
  if (shares > 1) detail::Count(detail::ProcessFastPathCounters().threadedGathers);
  ForEachShare(count, shares, threads, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t v = from; v < to; ++v) {
      if (v + kFetchAhead < to) __builtin_prefetch(&keys.vertex[out.sources[v + kFetchAhead]]);
      const detail::KeyVertex& vertex = keys.vertex[out.sources[v]];
      out.points[v] = vertex.point;
      out.sources[v] = vertex.source;
    }
  });
}

// Moves each key's source to its earliest valued end where its earliest end
// is not valued: ends in ascending order, so the first valued one wins.
void preferValuedSources(detail::LineKeys& keys, std::span<const std::uint8_t> valued) {
  for (std::size_t end = 0; end < valued.size(); ++end) {
    if (!valued[end]) continue;
    const auto& ends = keys.keyed.ends[end / 2];
    std::size_t& source = keys.vertex[end % 2 == 0 ? ends.start : ends.end].source;
    if (!valued[source]) source = end;
  }
}

}  // namespace

void ValidateLineJoinOptions(const LineJoinOptions& options) {
  if (options.decimals && options.tolerance) {
    throw std::invalid_argument("decimals and tolerance cannot be given together");
  }
  if (options.decimals && (*options.decimals < 0 || *options.decimals > 15)) {
    throw std::invalid_argument("decimals must be 0 to 15, not " +
                                std::to_string(*options.decimals));
  }
  if (options.tolerance && !(std::isfinite(*options.tolerance) && *options.tolerance >= 0)) {
    throw std::invalid_argument("tolerance must be a finite number >= 0");
  }
}

JoinedLines JoinLines(std::span<const Segment> segments, const LineJoinOptions& options,
                      std::span<const std::uint32_t> groups, std::span<const std::uint8_t> valued) {
  if (!valued.empty() && valued.size() != 2 * segments.size()) {
    throw std::invalid_argument(
        "valued must hold one flag per end: " + std::to_string(valued.size()) + " for " +
        std::to_string(2 * segments.size()) + " ends");
  }
  detail::LineKeys keys = detail::KeyLines(segments, options, groups);
  JoinedLines out;
  if (segments.empty()) {
    out.offsets.push_back(0);
    return out;
  }
  if (!valued.empty()) preferValuedSources(keys, valued);
  detail::Checkpoint();
  detail::WithWalkOptions(options.directed, options.splitAtJunctions, options.provenance,
                          [&](auto directed, auto split, auto provenance) {
                            collectChains<decltype(directed)::value, decltype(split)::value,
                                          decltype(provenance)::value>(keys, groups, out);
                          });
  return out;
}

}  // namespace geometry
