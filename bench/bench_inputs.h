// Inputs of the joining benchmarks, built once and shared by every contender,
// and the floor they are measured against.
#pragma once

#include <cstddef>
#include <vector>

#include "geometry/records.h"

namespace bench {

// Long chains of distinct points, shuffled, every other segment turned round.
std::vector<geometry::LineSegment> ShuffledChains(std::size_t count, std::size_t chainLength);

// Random distinct edges of a square lattice, sized so that about a third of the
// points used have three or more segments.
std::vector<geometry::LineSegment> LatticeSoup(std::size_t count);

// The least any joining by rounded keys must do, the floor the joining is
// measured against: read every segment, round its two end points and insert
// both keys into the joining's own flat hash set. Returns the distinct keys.
std::size_t HashKeysFloor(const std::vector<geometry::LineSegment>& segments);

// The share of distinct end points where three or more segment ends meet.
double JunctionShare(const std::vector<geometry::LineSegment>& segments);

}  // namespace bench
