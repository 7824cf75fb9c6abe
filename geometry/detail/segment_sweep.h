// The sweep of the noding: every point where a vertex or another segment
// meets a segment's interior, found in O((n + k) log n) for n segments and k
// points met, however many segments pass through one point. Internal to the
// noding.
//
// Contract: SweepSegments visits, in (x, y) order, every point that lies on
// the interior of at least one segment and is either one of `vertices` or a
// crossing of two segments' interiors, once each, with the segments whose
// interiors hold it (in the order they lie along the sweep line just before
// the point). Segments run from `left` to `right`, left before right in
// (x, y) order, both among `vertices` (distinct points); the tests are exact
// (node_predicates.h). A crossing that is not a vertex comes with its exact
// rational point, so that the caller rounds it once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "geometry/detail/node_predicates.h"
#include "geometry/records.h"

namespace geometry::detail {

struct SweepSegment {
  std::uint32_t left;   // index in vertices
  std::uint32_t right;  // index in vertices
};

// A point met: a vertex (`crossing` null) or a crossing of two segments.
struct SweepMeeting {
  std::uint32_t vertex = 0;
  const Crossing* crossing = nullptr;
  std::span<const std::uint32_t> interiors;  // segments whose interior holds the point
};

// The tests a sweep made, so that tests can bound its work without timing it.
struct SweepWork {
  std::size_t events = 0;     // points processed
  std::size_t pairTests = 0;  // two segments tested for a crossing
  std::size_t sideTests = 0;  // a point tested against a segment's line
};

// Sweeps run in this process, so that a test that compares the noding with
// its model knows the sweep ran.
std::atomic<std::size_t>& ProcessSweepCount();

void SweepSegments(std::span<const Coord> vertices, std::span<const SweepSegment> segments,
                   const std::function<void(const SweepMeeting&)>& meet, SweepWork* work = nullptr);

}  // namespace geometry::detail
