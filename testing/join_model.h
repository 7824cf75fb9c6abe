// The plain model of the joining, written step by step as the routine is
// defined: text keys, an ordered pool rescanned from its first position after
// every join, and 16-bit counters. Slow on purpose; the oracle of the tests.
#pragma once

#include <span>
#include <vector>

#include "geometry/join_options.h"
#include "geometry/records.h"

namespace model {

// The plain routine, with its 16-bit limits.
void JoinSegmentsModel(std::span<const geometry::LineSegment> segments,
                       std::vector<geometry::Polyline>& polylines);

// The same routine under options, without the 16-bit limits: the rounding's
// decimals; directed, where only the tests that keep a segment's direction
// apply; junctions, where tests at an open end on a point with three or more
// segment ends are skipped; and the provenance of every item.
void JoinSegmentsModelWith(std::span<const geometry::LineSegment> segments,
                           const geometry::JoinOptions& options,
                           std::vector<geometry::JoinedPolyline>& polylines);

}  // namespace model
