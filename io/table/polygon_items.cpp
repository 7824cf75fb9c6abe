#include "io/table/polygon_items.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "io/table/end_values.h"

namespace io {

namespace {

// The earliest segment of every edge, by the edge's two end keys, open
// addressed in flat arrays: a lookup is one probe run in one array, where a
// node-based map took an allocation per edge and several cache misses per
// lookup, most of the polygons' own time past the engine on millions of
// edges. Index holds a segment's number: 32 bits where they fit, which
// halves the table.
template <typename Index>
class EarliestSegmentOfEdge {
 public:
  explicit EarliestSegmentOfEdge(std::size_t edges) {
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < edges + edges / 2) ++bits;
    shift_ = 64 - bits;
    keys_.assign(std::size_t{1} << bits, kEmpty);
    segments_.resize(keys_.size());
  }

  // Keeps the first segment given for an edge: segments come in input order.
  void insert(std::uint64_t edge, Index segment) {
    std::size_t slot = home(edge);
    while (keys_[slot] != kEmpty && keys_[slot] != edge) slot = next(slot);
    if (keys_[slot] == kEmpty) {
      keys_[slot] = edge;
      segments_[slot] = segment;
    }
  }

  const Index* find(std::uint64_t edge) const {
    for (std::size_t slot = home(edge); keys_[slot] != kEmpty; slot = next(slot)) {
      if (keys_[slot] == edge) return &segments_[slot];
    }
    return nullptr;
  }

 private:
  // No edge has it: an edge's two keys differ.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  std::size_t home(std::uint64_t edge) const {
    return static_cast<std::size_t>((edge * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  std::size_t next(std::size_t slot) const { return (slot + 1) & (keys_.size() - 1); }

  unsigned shift_ = 60;
  std::vector<std::uint64_t> keys_;
  std::vector<Index> segments_;
};

std::uint64_t EdgeKey(std::uint32_t a, std::uint32_t b) {
  return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

template <typename Index>
std::vector<std::size_t> ShellSegmentsIndexed(const geometry::Polygons& polygons,
                                              std::span<const geometry::Segment> segments,
                                              const geometry::KeyedEnds& keyed) {
  std::vector<std::size_t> first(polygons.size());
  // The earliest segment of every edge; repeated segments are one edge.
  EarliestSegmentOfEdge<Index> segmentOfEdge(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t a = keyed.key[2 * s], b = keyed.key[2 * s + 1];
    if (a != b) segmentOfEdge.insert(EdgeKey(a, b), static_cast<Index>(s));
  }
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    const std::size_t shell = polygons.polygonOffsets[p];
    const std::size_t from = polygons.ringOffsets[shell], to = polygons.ringOffsets[shell + 1];
    // A ring that tells no edge (which polygon building never gives) falls
    // back on the segment of its first vertex.
    std::size_t earliest = polygons.sources[from] / 2;
    bool found = false;
    for (std::size_t v = from; v + 1 < to; ++v) {
      const Index* edge = segmentOfEdge.find(
          EdgeKey(keyed.key[polygons.sources[v]], keyed.key[polygons.sources[v + 1]]));
      if (edge == nullptr) continue;
      earliest = found ? std::min<std::size_t>(earliest, *edge) : *edge;
      found = true;
    }
    first[p] = earliest;
  }
  return first;
}

}  // namespace

std::vector<std::size_t> ShellSegments(const geometry::Polygons& polygons,
                                       std::span<const geometry::Segment> segments,
                                       const geometry::KeyedEnds& keyed) {
  if (polygons.size() == 0) return {};
  if (segments.size() <= UINT32_MAX) {
    return ShellSegmentsIndexed<std::uint32_t>(polygons, segments, keyed);
  }
  return ShellSegmentsIndexed<std::size_t>(polygons, segments, keyed);
}

void GiveRingsTheirValues(SegmentTable& table, const geometry::KeyedEnds& keyed,
                          geometry::Polygons& polygons) {
  if (EndsWithValues(table).empty()) return;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Per key, its earliest end with a Z, and with an M.
  std::vector<std::size_t> zEnd(keyed.size(), kNone), mEnd(keyed.size(), kNone);
  for (std::size_t e = 0; e < keyed.key.size(); ++e) {
    const std::uint32_t key = keyed.key[e];
    if (table.hasZ && zEnd[key] == kNone && !std::isnan(table.z[e])) zEnd[key] = e;
    if (table.hasM && mEnd[key] == kNone && !std::isnan(table.m[e])) mEnd[key] = e;
  }
  for (std::size_t& source : polygons.sources) {
    const std::uint32_t key = keyed.key[source];
    if (table.hasZ && std::isnan(table.z[source]) && zEnd[key] != kNone) source = zEnd[key];
    if (table.hasM && std::isnan(table.m[source]) && mEnd[key] != kNone) {
      table.m[source] = table.m[mEnd[key]];
    }
  }
}

geometry::JoinedLines RingLines(geometry::Polygons& polygons,
                                std::vector<std::size_t>& polygonRings) {
  geometry::JoinedLines rings;
  rings.points = std::move(polygons.points);
  rings.sources = std::move(polygons.sources);
  rings.offsets = std::move(polygons.ringOffsets);
  if (rings.offsets.empty()) rings.offsets.push_back(0);
  rings.closed.assign(rings.offsets.size() - 1, 1);
  polygonRings = std::move(polygons.polygonOffsets);
  if (polygonRings.empty()) polygonRings.push_back(0);
  return rings;
}

geometry::JoinedLines JoinSubset(SegmentTable& table, std::span<const std::size_t> subset,
                                 const geometry::LineJoinOptions& options,
                                 std::span<const std::uint32_t> groups) {
  SegmentTable part;
  part.hasZ = table.hasZ;
  part.hasM = table.hasM;
  std::vector<std::uint32_t> partGroups;
  for (const std::size_t s : subset) {
    part.segments.push_back(table.segments[s]);
    for (std::size_t end = 0; end < 2; ++end) {
      if (table.hasZ) part.z.push_back(table.z[2 * s + end]);
      if (table.hasM) part.m.push_back(table.m[2 * s + end]);
    }
    if (!groups.empty()) partGroups.push_back(groups[s]);
  }
  geometry::JoinedLines lines = JoinWithEndValues(part, options, partGroups);
  // The part's M may have been moved to the ends that give vertices theirs;
  // the table's ends get the same.
  for (std::size_t& source : lines.sources) {
    const std::size_t end = 2 * subset[source / 2] + source % 2;
    if (table.hasM) table.m[end] = part.m[source];
    source = end;
  }
  for (std::size_t& segment : lines.segments) segment = subset[segment];
  return lines;
}

void AppendLines(geometry::JoinedLines& lines, const geometry::JoinedLines& more) {
  const std::size_t base = lines.points.size();
  if (lines.offsets.empty()) lines.offsets.push_back(0);
  lines.points.insert(lines.points.end(), more.points.begin(), more.points.end());
  lines.sources.insert(lines.sources.end(), more.sources.begin(), more.sources.end());
  for (std::size_t i = 1; i < more.offsets.size(); ++i) {
    lines.offsets.push_back(base + more.offsets[i]);
  }
  lines.closed.insert(lines.closed.end(), more.closed.begin(), more.closed.end());
}

}  // namespace io
