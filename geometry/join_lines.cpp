#include "geometry/join_lines.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "geometry/checkpoint.h"
#include "geometry/join_engine.h"
#include "geometry/large_array.h"
#include "geometry/line_keys.h"

namespace geometry {
namespace {

using Engine32 = detail::JoinEngine<std::uint32_t>;

// Runs the engine built for these options over `keys` and collects its chains.
template <bool Directed, bool Split, bool Provenance>
void collectChains(detail::LineKeys& keys, JoinedLines& out) {
  using Engine = detail::JoinEngine<std::uint32_t, Directed, Split, Provenance>;
  const std::size_t segmentCount = keys.keyed.ends.size();
  Engine engine(std::move(keys.keyed));
  out.offsets.push_back(0);
  // A polyline has one vertex more than items: with chains of a few segments
  // or more, an eighth more than the segments holds every vertex.
  out.points.reserve(segmentCount + segmentCount / 8 + 1);
  out.sources.reserve(segmentCount + segmentCount / 8 + 1);
  detail::AdviseHugePages(out.points.data(), out.points.capacity() * sizeof(Coord));
  detail::AdviseHugePages(out.sources.data(), out.sources.capacity() * sizeof(std::size_t));
  if constexpr (Provenance) {
    out.segments.reserve(segmentCount);
    out.reversed.reserve(segmentCount);
  }
  // The walk writes each vertex's key where its source goes; the keys' points
  // and sources are read afterwards, in a pass of their own whose reads do
  // not wait on each other.
  std::size_t chainCount = 0;
  engine.run([&](const typename Engine::Chain& chain) {
    // A safe point between chains, every so many so that the walk stays fast.
    if ((++chainCount & 1023) == 0) detail::Checkpoint();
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
  // How many vertices ahead the keys' vertices are fetched.
  constexpr std::size_t kAhead = 16;
  const std::size_t count = out.sources.size();
  for (std::size_t v = 0; v < count; ++v) {
    if (v + kAhead < count) __builtin_prefetch(&keys.vertex[out.sources[v + kAhead]]);
    const detail::KeyVertex& vertex = keys.vertex[out.sources[v]];
    out.points.push_back(vertex.point);
    out.sources[v] = vertex.source;
  }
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

// Every x and y must be finite: a NaN has no place among equal points, and an
// infinity none in a distance.
void checkFinite(std::span<const Segment> segments) {
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (const Coord& p : segments[s].pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        throw std::invalid_argument("segment " + std::to_string(s) +
                                    " has a coordinate that is not finite");
      }
    }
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
  ValidateLineJoinOptions(options);
  if (!groups.empty() && groups.size() != segments.size()) {
    throw std::invalid_argument(
        "groups must hold one group per segment: " + std::to_string(groups.size()) + " for " +
        std::to_string(segments.size()) + " segments");
  }
  if (!valued.empty() && valued.size() != 2 * segments.size()) {
    throw std::invalid_argument(
        "valued must hold one flag per end: " + std::to_string(valued.size()) + " for " +
        std::to_string(2 * segments.size()) + " ends");
  }
  if (segments.size() > Engine32::kMaxSegments) {
    throw std::overflow_error(std::to_string(segments.size()) + " segments are more than the " +
                              std::to_string(Engine32::kMaxSegments) + " the joining takes");
  }
  checkFinite(segments);
  JoinedLines out;
  if (segments.empty()) {
    out.offsets.push_back(0);
    return out;
  }
  detail::LineKeys keys = options.decimals ? detail::KeyRounded(segments, *options.decimals, groups)
                          : options.tolerance
                              ? detail::KeyClusters(segments, *options.tolerance, groups)
                              : detail::KeyExactly(segments, groups);
  if (!valued.empty()) preferValuedSources(keys, valued);
  detail::Checkpoint();
  detail::WithWalkOptions(options.directed, options.splitAtJunctions, options.provenance,
                          [&](auto directed, auto split, auto provenance) {
                            collectChains<decltype(directed)::value, decltype(split)::value,
                                          decltype(provenance)::value>(keys, out);
                          });
  return out;
}

}  // namespace geometry
