// The segment table after noding: every noded segment a row of its own over
// the input's features, so that the join, polygon building and every writer
// take it as they take a table read from a file.
//
// Contract:
// - Output segment i takes the feature (and so the FID and attributes) of its
//   origin, the first input segment it is a piece of.
// - The Z and M of an output end are those of the input end its point came
//   from (NodedSegments::endSources).
// - A crossing's new point, the one vertex that is no input point, takes the Z
//   interpolated along its origin segment (linearly in the distance from its
//   pts[0], in x and y) where both of the origin's ends have a Z, and NaN
//   otherwise; its M is NaN always (an M is a measure along its own line,
//   which a crossing of two lines has no one value of), so that writers leave
//   it out where they can and write their missing value where they must.
// - Fields, feature ids, values, CRS and layers are the input's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geometry/node_segments.h"
#include "io/table/segment_table.h"

namespace io {

// `table` noded into `noded` (see above); the features' values are moved, not
// copied, out of `table`.
SegmentTable NodedTable(SegmentTable&& table, const geometry::NodedSegments& noded);

// Per output segment, the group of its origin.
std::vector<std::uint32_t> NodedGroups(std::span<const std::uint32_t> groups,
                                       const geometry::NodedSegments& noded);

}  // namespace io
