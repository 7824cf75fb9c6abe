// The most segments a DXF drawing may give, by its size: 64 a byte, at least
// 5,000,000 and at most 2^27. Every entity's segments count toward it before
// any is made, so that a small file whose inserts multiply, or whose curves
// have many chords, is refused as input at once instead of exhausting memory.
// Counts saturate far past the bound, so that they never wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/dxf/groups.h"

namespace io::dxf {

std::uint64_t AddCounts(std::uint64_t a, std::uint64_t b);
std::uint64_t MultiplyCounts(std::uint64_t a, std::uint64_t b);

class SegmentBound {
 public:
  static constexpr std::uint64_t kSegmentsPerByte = 64;
  static constexpr std::uint64_t kLeast = 5'000'000;
  static constexpr std::uint64_t kMost = std::uint64_t{1} << 27;

  SegmentBound(const Groups& groups, std::size_t inputBytes);

  std::uint64_t most() const { return most_; }

  // What the inserts of the ENTITIES section give, one at a time; past the
  // bound, an error at the insert, the group `at`.
  void chargeInserts(std::uint64_t segments, std::size_t at);
  // The segments of the entity at group `at`, before they are made; past the
  // bound, an error naming it.
  void chargeEntity(std::uint64_t segments, std::size_t at);

 private:
  const Groups& groups_;
  std::uint64_t most_;
  std::uint64_t used_ = 0;
};

}  // namespace io::dxf
