// The fixed input of the demonstration: twelve segments whose index order is
// not their chain order.
#pragma once

#include <array>

#include "geometry/geometry.h"

namespace demo {

inline constexpr std::size_t kSampleSegmentCount = 12;
using SampleSegments = std::array<geometry::LineSegment, kSampleSegmentCount>;

// Fills all twelve segments, each end point made by MakePoint with z = 0.
void FillSampleSegments(SampleSegments& segments);

}  // namespace demo
