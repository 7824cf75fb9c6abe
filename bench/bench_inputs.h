// Inputs of the joining benchmarks, built once and shared by every contender.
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

// The share of distinct end points where three or more segment ends meet.
double JunctionShare(const std::vector<geometry::LineSegment>& segments);

}  // namespace bench
