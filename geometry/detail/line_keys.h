// Keys of 64-bit segment ends: exact, rounded to decimals, or clusters within
// a tolerance, each within a segment's group. Internal to the joining.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "geometry/detail/join_engine.h"
#include "geometry/detail/single_linkage.h"
#include "geometry/join_lines.h"

namespace geometry::detail {

// The vertex a key gives: its point and the earliest end (2 * segment + 0 or
// 1) with that key, side by side because the walk reads both at once.
struct KeyVertex {
  Coord point;
  std::size_t source;
};

// An allocator whose resize leaves plain values unset: an array that threads
// then fill, each its own range, has its pages touched first by them rather
// than by one zeroing pass.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) {}
  template <typename U>
  void construct(U* at) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// The segments' end keys, and per key its vertex.
struct LineKeys {
  KeyedSegments<std::uint32_t> keyed;
  std::vector<KeyVertex, UnsetAllocator<KeyVertex>> vertex;
};

// End points match when x and y are equal (-0 equals 0).
LineKeys KeyExactly(std::span<const Segment> segments, std::span<const std::uint32_t> groups);

// End points match when x and y rounded exactly to `decimals` are equal; each
// key's point is the rounded one.
LineKeys KeyRounded(std::span<const Segment> segments, int decimals,
                    std::span<const std::uint32_t> groups);

// The keys JoinLines and EndKeys work on: `options` and `groups` checked
// (std::invalid_argument naming what is wrong, std::overflow_error past the
// engine's segments), every x and y checked finite, then keyed by the
// matching the options choose. No segments, no keys.
LineKeys KeyLines(std::span<const Segment> segments, const LineJoinOptions& options,
                  std::span<const std::uint32_t> groups);

// End points within `tolerance` of each other are one key (single linkage),
// whose point is its earliest end's; O(n log n) for n ends on every input
// (see single_linkage.h). `work`, when given, counts the tests made.
LineKeys KeyClusters(std::span<const Segment> segments, double tolerance,
                     std::span<const std::uint32_t> groups, LinkWork* work = nullptr);

}  // namespace geometry::detail
