// Single linkage of points within a distance: the clusters of the tolerance.
// Internal to the joining.
//
// Contract: LinkWithin(points, groups, d) gives every point the smallest index
// of its cluster, where two points of the same group are in one cluster when
// a chain of points of that group leads from one to the other with every step
// at most d long, the distance taken exactly on the doubles' values (see
// exact_distance.h). Points must be finite and d finite and > 0. It runs in
// O(n log n) time and O(n) memory on every input, however the points crowd:
// cells of a grid with a diagonal of at most d are one cluster each at once,
// and two neighbouring cells are linked by at most O(k log k) exact tests for
// their k points, never by testing all their pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/join_lines.h"

namespace geometry::detail {

// The tests a linking made, so that tests can bound its work without timing it.
struct LinkWork {
  std::size_t distanceTests = 0;  // WithinDistance between two points
  std::size_t reachTests = 0;     // ReachesHeight and ReachesFurther
  std::size_t cellProbes = 0;     // neighbour cells looked up
};

// `groups` is empty (one group) or holds one group per point.
std::vector<std::uint32_t> LinkWithin(std::span<const Coord> points,
                                      std::span<const std::uint32_t> groups, double d,
                                      LinkWork* work = nullptr);

}  // namespace geometry::detail
