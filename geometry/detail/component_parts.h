// Connected components of keyed segments, gathered into parts that can be
// joined apart. A chain never leaves the component of its first segment, and
// the walk of one component reads no other component's lists or flags, so each
// part joins to exactly the chains that the whole input gives for its
// components, in the same order among themselves. Internal to the joining.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/detail/join_engine.h"
#include "geometry/join_tuning.h"

namespace geometry::detail {

struct ComponentPart {
  KeyedSegments<std::uint32_t> keyed;  // its segments with keys of its own, 0 to keyCount - 1
  std::vector<std::uint32_t> segment;  // per segment of the part: the input's segment, ascending
  std::vector<std::uint32_t> key;      // per key of the part: the input's key
};

// Splits `keyed` into at most `maxParts` parts of whole components, with
// about as many segments each (large components spread over the parts, the
// others by a hash), on up to `threads` threads. Nothing when one
// component holds more than half of the segments, or there is only one part
// to make, or the input has far fewer points than segments (a network) and is
// not `grouped` (of several groups, each at least one component of its own:
// streets merged by name), or components average under four segments: the
// whole walk is then as quick as any split (unless the tuning says `always`).
// Every pass is spread over the threads.
std::optional<std::vector<ComponentPart>> SplitIntoComponentParts(
    const KeyedSegments<std::uint32_t>& keyed, std::size_t maxParts, std::size_t threads,
    bool grouped = false);

}  // namespace geometry::detail
