// polyjoin's geometry library: the records, the point constructor and the
// joining of loose segments into polylines.
//
// JoinSegments contract:
// - End points match when their coordinates, rounded to two decimals (ties to
//   even, -0 as 0), are equal; every output point is the rounded value.
// - Chains start at the earliest unused segment and grow one segment at a time.
//   The next segment is always the earliest remaining one touching an open end;
//   it joins at the head if it can (its start before its end), else at the tail
//   (its end before its start), turned round where needed.
// - One polyline per chain, in the order the chains were formed, running from
//   the head to the tail; z of every point is 0.
// - The caller's polyline array is replaced by the result; with no segments it
//   is left untouched.
// - Limits: at most 32767 segments (more is std::overflow_error before any
//   chain); a chain of 32767 segments is std::overflow_error after its first
//   32767 points are written, keeping the polylines written before it.
#pragma once

#include <span>
#include <vector>

#include "geometry/records.h"

namespace geometry {

// Builds a point from three values, copied bit for bit.
Point3D MakePoint(const float& x, const float& y, const float& z);

// Joins segments that share rounded end points into polylines (see above).
void JoinSegments(std::span<const LineSegment> segments, std::vector<Polyline>& polylines);

}  // namespace geometry
