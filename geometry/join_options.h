// Joining with options, for callers beyond the demonstration: any number of
// segments (no 16-bit limits), a choice of rounding, direction and junction
// handling, and where each polyline came from.
//
// With default options the polylines, their order, direction and points are
// exactly those of JoinSegments.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "geometry/records.h"

namespace geometry {

struct JoinOptions {
  // Decimals of the rounding that matches end points, 0 to 6 (ties to even,
  // -0 as 0).
  int decimals = 2;
  // Never turn a segment round: a segment joins the head only by its end and
  // the tail only by its start.
  bool directed = false;
  // Never grow through a point where three or more segment ends meet (a
  // zero-length segment counts twice); an open end on such a point is closed.
  bool splitAtJunctions = false;
  // Record each polyline's input segments in chain order and their turning.
  bool provenance = false;
};

struct JoinedPolyline {
  std::vector<Point3D> pts;           // rounded vertices from head to tail, z = 0
  bool closed = false;                // the two open ends met: head and tail are one point
  std::vector<std::size_t> segments;  // with provenance: input indices, head to tail
  std::vector<bool> reversed;         // with provenance: whether each was turned round
};

// Joins segments as JoinSegments does, under `options`. Replaces the contents
// of `polylines`. Throws std::invalid_argument for decimals outside 0 to 6 and
// std::overflow_error past 2^29 - 1 segments.
void JoinSegmentsWith(std::span<const LineSegment> segments, const JoinOptions& options,
                      std::vector<JoinedPolyline>& polylines);

}  // namespace geometry
