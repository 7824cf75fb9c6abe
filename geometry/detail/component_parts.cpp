#include "geometry/detail/component_parts.h"

#include <algorithm>
#include <limits>

#include "geometry/detail/parallel.h"

namespace geometry::detail {
namespace {

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

// The root of `key`'s tree, halving the path on the way.
std::uint32_t rootOf(std::vector<std::uint32_t>& parent, std::uint32_t key) {
  while (parent[key] != key) {
    parent[key] = parent[parent[key]];
    key = parent[key];
  }
  return key;
}

}  // namespace

std::optional<std::vector<ComponentPart>> SplitIntoComponentParts(
    const KeyedSegments<std::uint32_t>& keyed, std::size_t maxParts, std::size_t threads) {
  const std::size_t segmentCount = keyed.ends.size();
  const std::size_t keyCount = keyed.keyCount;
  if (maxParts < 2 || segmentCount < 2) return std::nullopt;
  // Points where three or more segments meet, many of them, mark a network,
  // which is almost always one giant component: chains and loops (contours,
  // drawings, borders) have about one point a segment. Looking for components
  // costs a fifth of a walk, not worth it for a network.
  if (10 * keyCount < 9 * segmentCount) return std::nullopt;

  // Union by size, in segments, so that a component past half of them ends
  // the search as soon as it forms (a road network, a lattice).
  std::vector<std::uint32_t> parent(keyCount);
  std::vector<std::uint32_t> segmentsUnder(keyCount, 0);
  for (std::uint32_t k = 0; k < keyCount; ++k) parent[k] = k;
  for (const SegmentEnds<std::uint32_t>& e : keyed.ends) {
    std::uint32_t a = rootOf(parent, e.start), b = rootOf(parent, e.end);
    if (a != b) {
      if (segmentsUnder[a] < segmentsUnder[b]) std::swap(a, b);
      parent[b] = a;
      segmentsUnder[a] += segmentsUnder[b];
    }
    if (++segmentsUnder[a] > segmentCount / 2) return std::nullopt;
  }
  segmentsUnder = {};
  // Components numbered in order of their first segments, with their sizes;
  // `parent` then holds each key's component instead of a tree.
  std::vector<std::uint32_t> componentOfRoot(keyCount, kUnset);
  std::vector<std::size_t> componentSize;
  std::vector<std::uint32_t> componentOfSegment(segmentCount);
  for (std::size_t s = 0; s < segmentCount; ++s) {
    std::uint32_t& component = componentOfRoot[rootOf(parent, keyed.ends[s].start)];
    if (component == kUnset) {
      component = static_cast<std::uint32_t>(componentSize.size());
      componentSize.push_back(0);
    }
    ++componentSize[component];
    componentOfSegment[s] = component;
  }
  // Components of a segment or two (scattered pieces) walk in no time, so
  // spreading them costs more than it saves.
  if (segmentCount < 4 * componentSize.size()) return std::nullopt;

  // Whole components, in their order, fill each part up to its share.
  const std::size_t partCount = std::min(maxParts, componentSize.size());
  if (partCount < 2) return std::nullopt;
  std::vector<std::uint32_t> partOfComponent(componentSize.size());
  std::vector<std::size_t> partSegments(partCount, 0);
  std::size_t filled = 0, part = 0;
  for (std::size_t c = 0; c < componentSize.size(); ++c) {
    while (part + 1 < partCount && filled >= segmentCount * (part + 1) / partCount) ++part;
    partOfComponent[c] = static_cast<std::uint32_t>(part);
    partSegments[part] += componentSize[c];
    filled += componentSize[c];
  }
  componentOfRoot = {};

  std::vector<ComponentPart> parts(partCount);
  for (std::size_t p = 0; p < partCount; ++p) parts[p].segment.reserve(partSegments[p]);
  for (std::size_t s = 0; s < segmentCount; ++s) {
    parts[partOfComponent[componentOfSegment[s]]].segment.push_back(static_cast<std::uint32_t>(s));
  }
  componentOfSegment = {};

  // Each part numbers its keys in order of first appearance; a key belongs to
  // one component and so to one part, which alone writes its entry.
  std::vector<std::uint32_t>& localKey = parent;
  std::fill(localKey.begin(), localKey.end(), kUnset);
  ForEachTask(partCount, threads, [&](std::size_t p) {
    ComponentPart& made = parts[p];
    made.keyed.ends.resize(made.segment.size());
    const auto local = [&](std::uint32_t key) {
      std::uint32_t& id = localKey[key];
      if (id == kUnset) {
        id = static_cast<std::uint32_t>(made.key.size());
        made.key.push_back(key);
      }
      return id;
    };
    for (std::size_t s = 0; s < made.segment.size(); ++s) {
      const SegmentEnds<std::uint32_t>& e = keyed.ends[made.segment[s]];
      made.keyed.ends[s].start = local(e.start);
      made.keyed.ends[s].end = local(e.end);
    }
    made.keyed.keyCount = made.key.size();
  });
  return parts;
}

}  // namespace geometry::detail
