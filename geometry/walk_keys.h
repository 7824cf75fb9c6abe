// The walk of JoinLines on end keys alone, for callers that matched the
// ends themselves and hold no coordinates while walking (a component too
// large to be joined with its points in memory).
//
// WalkEndKeys contract:
// - endKeys holds two keys per segment, pts[0]'s then pts[1]'s, each below
//   keyCount; two ends meet exactly when their keys are equal. How the keys
//   are numbered changes nothing.
// - The chains are those JoinLines gives for segments whose ends match so,
//   under options.directed and options.splitAtJunctions (matching options
//   are the caller's), in the same order, handed to sink one by one as each
//   is complete: its vertices' keys and its items (segment, whether turned
//   round) from head to tail, and whether it is closed.
// - At most 2^29 - 1 segments (std::overflow_error beyond). The walk holds
//   about 40 bytes a segment: the keys, the incidence lists and the flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "geometry/join_lines.h"

namespace geometry {

struct KeyChain {
  std::span<const std::uint32_t> keys;      // per vertex
  std::span<const std::uint32_t> segments;  // per item
  std::span<const std::uint8_t> reversed;   // per item
  bool closed = false;
};

void WalkEndKeys(std::vector<std::uint32_t>&& endKeys, std::size_t keyCount,
                 const LineJoinOptions& options, const std::function<void(const KeyChain&)>& sink);

}  // namespace geometry
