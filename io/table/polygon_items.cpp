/*
 * Prepares polygons, and the lines beside them, as lines of one layout. Ends are numbered 2 *
 * segment + 0 or 1 throughout, and ends of one key are one matched point. ShellSegments and
 * GiveRingsTheirValues read the sources in `polygons`, which RingLines moves out, so they have to
 * run before it. JoinSubset numbers its lines' sources by the table again, so that AppendLines can
 * put them after the rings.
 */
#include "io/table/polygon_items.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "io/table/end_values.h"

namespace io {

std::vector<std::size_t> ShellSegments(const geometry::Polygons& polygons,
                                       std::span<const geometry::Segment> segments,
                                       const geometry::KeyedEnds& keyed) {
  std::vector<std::size_t> first(polygons.size());
  if (polygons.size() == 0) return first;
  const auto edgeKey = [](std::uint32_t a, std::uint32_t b) {
    // The smaller key goes in the high half, so direction does not matter: (7, 3) and (3, 7) both
    // give 3 * 2^32 + 7.
    return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
  };
  // The earliest segment of every edge; repeated segments are one edge.
  std::unordered_map<std::uint64_t, std::size_t> segmentOfEdge;
  segmentOfEdge.reserve(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t a = keyed.key[2 * s], b = keyed.key[2 * s + 1];
    // try_emplace leaves an existing entry alone, and s ascends, so the earliest segment stays. A
    // segment whose two ends match as one point is no edge.
    if (a != b) segmentOfEdge.try_emplace(edgeKey(a, b), s);
  }
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    // A polygon's first ring is its shell; its holes are not looked at.
    const std::size_t shell = polygons.polygonOffsets[p];
    const std::size_t from = polygons.ringOffsets[shell], to = polygons.ringOffsets[shell + 1];
    // A ring that tells no edge (which polygon building never gives) falls
    // back on the segment of its first vertex.
    std::size_t earliest = polygons.sources[from] / 2;
    bool found = false;
    // A closed ring repeats its first vertex at the end, so these neighbouring pairs cover every
    // edge, the closing one included.
    for (std::size_t v = from; v + 1 < to; ++v) {
      const auto edge = segmentOfEdge.find(
          edgeKey(keyed.key[polygons.sources[v]], keyed.key[polygons.sources[v + 1]]));
      if (edge == segmentOfEdge.end()) continue;
      // The first edge found replaces the fallback outright, since a minimum with it could keep a
      // segment that is not on this shell.
      earliest = found ? std::min(earliest, edge->second) : edge->second;
      found = true;
    }
    first[p] = earliest;
  }
  return first;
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
    // `source` is a reference, so this tests the M of the end just chosen for its Z. Writing the M
    // into the table, rather than moving the source again, keeps that Z.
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
  // Offsets number one more than the rings; without this 0 the subtraction below would wrap around
  // when there are none.
  if (rings.offsets.empty()) rings.offsets.push_back(0);
  rings.closed.assign(rings.offsets.size() - 1, 1);
  polygonRings = std::move(polygons.polygonOffsets);
  // The single 0 makes HasPolygons true with a count of 0, so that every line is then an item
  // after the polygons.
  if (polygonRings.empty()) polygonRings.push_back(0);
  return rings;
}

geometry::JoinedLines JoinSubset(SegmentTable& table, std::span<const std::size_t> subset,
                                 const geometry::LineJoinOptions& options,
                                 std::span<const std::uint32_t> groups) {
  // A table of the subset alone, its ends numbered from 0, so that no segment outside it can lend
  // a vertex its Z or M.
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
    // Back to the table's numbering: with subset {4, 9}, the part's end 3 is end 1 of its segment
    // 1, so the table's end is 2 * 9 + 1 = 19.
    const std::size_t end = 2 * subset[source / 2] + source % 2;
    // Has to come before `source` is overwritten, as it still indexes the part here.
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
  // Starts at 1 because the leading 0 of `more` is the end already held: {0, 3} with 3 points and
  // {0, 2, 5} give {0, 3, 5, 8}.
  for (std::size_t i = 1; i < more.offsets.size(); ++i) {
    lines.offsets.push_back(base + more.offsets[i]);
  }
  lines.closed.insert(lines.closed.end(), more.closed.begin(), more.closed.end());
}

}  // namespace io
