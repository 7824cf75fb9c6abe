// Z and M per segment end, and so per joined vertex. Which segment ends carry
// a Z or M, for inputs that mix 2-D and 3-D lines: where a 2-D line meets a
// 3-D one, the joined vertex takes the 3-D end's values rather than a missing
// one. Every writer takes a vertex's values from here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/end_keys.h"
#include "geometry/join_lines.h"
#include "io/table/segment_table.h"

namespace io {

// One flag per end, or nothing when every end has its values (or there are
// none to have), so that the joining does no extra work then.
inline std::vector<std::uint8_t> EndsWithValues(const SegmentTable& table) {
  if (!table.hasZ && !table.hasM) return {};
  const std::size_t ends = 2 * table.segments.size();
  std::vector<std::uint8_t> valued(ends);
  bool anyMissing = false;
  for (std::size_t e = 0; e < ends; ++e) {
    valued[e] = (table.hasZ && !std::isnan(table.z[e])) || (table.hasM && !std::isnan(table.m[e]));
    anyMissing = anyMissing || !valued[e];
  }
  if (!anyMissing) return {};
  return valued;
}

// The Z and M of joined vertex v: those of the input end that gave its point,
// NaN where the input had none.
inline double ZOfVertex(const SegmentTable& table, const geometry::JoinedLines& lines,
                        std::size_t v) {
  return table.hasZ ? table.z[lines.sources[v]] : std::nan("");
}
inline double MOfVertex(const SegmentTable& table, const geometry::JoinedLines& lines,
                        std::size_t v) {
  return table.hasM ? table.m[lines.sources[v]] : std::nan("");
}

// Joins the table's segments with their ends' Z and M: each vertex takes its
// Z from the earliest end at its point that has one, and its M likewise, the
// two apart, so that a Z-only line meeting an M-only one gives the vertex
// both. Where the ends differ in which of the two they have, the joining's
// sources follow Z, and the end keys give each vertex its M: the table's M of
// the vertex's source end is set to it.
inline geometry::JoinedLines JoinWithEndValues(SegmentTable& table,
                                               const geometry::LineJoinOptions& options,
                                               std::span<const std::uint32_t> groups) {
  const auto flags = [&](const std::vector<double>& values) {
    std::vector<std::uint8_t> valued(values.size());
    for (std::size_t e = 0; e < values.size(); ++e) valued[e] = !std::isnan(values[e]);
    return valued;
  };
  if (table.hasZ && table.hasM) {
    const std::vector<std::uint8_t> withZ = flags(table.z), withM = flags(table.m);
    if (withZ != withM) {
      geometry::JoinedLines lines = geometry::JoinLines(table.segments, options, groups, withZ);
      const geometry::KeyedEnds keyed = geometry::EndKeys(table.segments, options, groups);
      // Per key, its earliest end with an M, else its earliest end (whose M
      // is then missing like every other end's there).
      std::vector<std::size_t> mEnd = keyed.sources;
      std::vector<std::uint8_t> found(keyed.size(), 0);
      for (std::size_t e = 0; e < withM.size(); ++e) {
        const std::uint32_t key = keyed.key[e];
        if (withM[e] && !found[key]) {
          mEnd[key] = e;
          found[key] = 1;
        }
      }
      // An end is the source of vertices at its own point only, whose M all
      // come from the same end.
      for (const std::size_t source : lines.sources) {
        table.m[source] = table.m[mEnd[keyed.key[source]]];
      }
      return lines;
    }
  }
  return geometry::JoinLines(table.segments, options, groups, EndsWithValues(table));
}

}  // namespace io
