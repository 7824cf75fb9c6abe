/*
 * Turns a constant table of plane coordinates into the caller's segments, one row for each index,
 * overwriting both ends of every entry.
 */
#include "demo/sample_segments.h"

namespace demo {
namespace {

// x0, y0, x1, y1 of each segment, at its index.
constexpr float kSampleTable[kSampleSegmentCount][4] = {
    {40, 15, 30, 18}, {30, 18, 20, 20}, {0, 8, 5, 12},    {25, 25, 18, 30},
    {20, 20, 25, 25}, {50, 48, 65, 65}, {4, 5, 0, 8},     {60, 40, 50, 48},
    {90, 90, 80, 80}, {70, 85, 93, 93}, {50, 10, 40, 15}, {5, 12, 50, 10},
};

}  // namespace

void FillSampleSegments(SampleSegments& segments) {
  constexpr float z = 0.0f;
  for (std::size_t i = 0; i < kSampleSegmentCount; ++i) {
    const auto& row = kSampleTable[i];
    // Row 0 gives (40, 15) as the start and (30, 18) as the end.
    segments[i].pts[0] = geometry::MakePoint(row[0], row[1], z);
    segments[i].pts[1] = geometry::MakePoint(row[2], row[3], z);
  }
}

}  // namespace demo
