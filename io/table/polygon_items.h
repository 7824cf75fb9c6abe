// Polygons as a drawing's items (io/table/drawing.h): their rings as closed
// lines, the segment that tells each polygon's attributes, and the edges that
// bound no face joined into lines beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/end_keys.h"
#include "geometry/join_lines.h"
#include "geometry/polygonize.h"
#include "io/table/segment_table.h"

namespace io {

// Per polygon, the earliest segment of `segments` that is an edge of its
// shell: the polygon's first segment, whose feature gives its attributes.
// `keyed` are the segments' end keys under the matching (and groups) they were
// polygonized with: an edge is found by the matched points of its two ends, as
// polygon building matches them.
std::vector<std::size_t> ShellSegments(const geometry::Polygons& polygons,
                                       std::span<const geometry::Segment> segments,
                                       const geometry::KeyedEnds& keyed);

// The Z and M of the rings' vertices by the join's rule: where the end that
// gave a vertex its point has no Z, the earliest end at that point with one
// gives it instead (polygons.sources is changed to it); where that end has no
// M, the earliest end at the point with one gives the source end its M in
// table.m (every vertex of a source end is at its point, so none changes
// otherwise). Nothing changes for a table whose every end has its values.
void GiveRingsTheirValues(SegmentTable& table, const geometry::KeyedEnds& keyed,
                          geometry::Polygons& polygons);

// The polygons' rings as lines (each closed, with its sources), moved out of
// `polygons`; `polygonRings` gets where each polygon's rings start, and
// their end.
geometry::JoinedLines RingLines(geometry::Polygons& polygons,
                                std::vector<std::size_t>& polygonRings);

// The segments `subset` (positions in table.segments, ascending) joined into
// lines under `options` and `groups` (one per table segment), with Z and M as
// a join of those segments alone gives them (a vertex's from the earliest of
// their ends at its point): sources and segments are positions in the table.
geometry::JoinedLines JoinSubset(SegmentTable& table, std::span<const std::size_t> subset,
                                 const geometry::LineJoinOptions& options,
                                 std::span<const std::uint32_t> groups);

// Appends the lines of `more` (their vertices, sources and closed flags, not
// their provenance) after those of `lines`.
void AppendLines(geometry::JoinedLines& lines, const geometry::JoinedLines& more);

}  // namespace io
