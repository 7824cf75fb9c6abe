// The plain model of JoinLines: text keys per end point (the shortest text of
// the value, the decimal text printed to N places, or the name of a cluster
// found by comparing every pair of points with exact rational arithmetic), and
// the pool of unused segments rescanned from its start after every join. Slow
// on purpose; the oracle of the tests.
#pragma once

#include <cstdint>
#include <span>

#include "geometry/end_keys.h"
#include "geometry/join_lines.h"

namespace model {

geometry::JoinedLines JoinLinesModel(std::span<const geometry::Segment> segments,
                                     const geometry::LineJoinOptions& options,
                                     std::span<const std::uint32_t> groups = {},
                                     std::span<const std::uint8_t> valued = {});

// The model's end keys: per end the number of its text key, counted in the
// order of the keys' earliest ends, and per key its vertex and earliest end.
geometry::KeyedEnds EndKeysModel(std::span<const geometry::Segment> segments,
                                 const geometry::LineJoinOptions& options,
                                 std::span<const std::uint32_t> groups = {});

}  // namespace model
