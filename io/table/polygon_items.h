// Polygons as a drawing's items (io/table/drawing.h): their rings as closed
// lines, the segment that tells each polygon's attributes, and the edges that
// bound no face joined into lines beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/join_lines.h"
#include "geometry/polygonize.h"
#include "io/table/segment_table.h"

namespace io {

// Per polygon, the earliest segment of `segments` (the table polygonized
// under `matching` and `groups`) that is an edge of its shell: the polygon's
// first segment, whose feature gives its attributes. An edge is found by the
// matched points of its two ends, as polygon building matches them.
std::vector<std::size_t> ShellSegments(const geometry::Polygons& polygons,
                                       std::span<const geometry::Segment> segments,
                                       const geometry::LineJoinOptions& matching,
                                       std::span<const std::uint32_t> groups);

// The polygons' rings as lines (each closed, with its sources), moved out of
// `polygons`; `polygonRings` gets where each polygon's rings start, and
// their end.
geometry::JoinedLines RingLines(geometry::Polygons& polygons,
                                std::vector<std::size_t>& polygonRings);

// The segments `subset` (positions in table.segments, ascending) joined into
// lines under `options` and `groups` (one per table segment), with Z and M as
// the join of the whole table gives them: sources and segments are positions
// in the table.
geometry::JoinedLines JoinSubset(SegmentTable& table, std::span<const std::size_t> subset,
                                 const geometry::LineJoinOptions& options,
                                 std::span<const std::uint32_t> groups);

// Appends the lines of `more` (their vertices, sources and closed flags, not
// their provenance) after those of `lines`.
void AppendLines(geometry::JoinedLines& lines, const geometry::JoinedLines& more);

}  // namespace io
