// The plain model of the joining, written step by step as the routine is
// defined: text keys, an ordered pool rescanned from its first position after
// every join, and 16-bit counters. Slow on purpose; the oracle of the tests.
#pragma once

#include <span>
#include <vector>

#include "geometry/records.h"

namespace model {

void JoinSegmentsModel(std::span<const geometry::LineSegment> segments,
                       std::vector<geometry::Polyline>& polylines);

}  // namespace model
