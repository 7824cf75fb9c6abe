// The most segments a DXF drawing may give: 64 a byte of its size, at least
// 5,000,000, and never more than the machine can hold (MachineSegmentCeiling).
// Every entity's segments count toward it before any is made, so that a small
// file whose inserts multiply, or whose curves have many chords, is refused as
// input at once instead of exhausting memory: a 2 MB file may otherwise stand
// for 2^27 segments, 35 GB at the 260 bytes each segment takes at the tool's
// peak, which ends in the kernel's out-of-memory killer rather than an error.
// Counts saturate far past the bound, so that they never wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/dxf/groups.h"

namespace io::dxf {

std::uint64_t AddCounts(std::uint64_t a, std::uint64_t b);
std::uint64_t MultiplyCounts(std::uint64_t a, std::uint64_t b);

// What the machine can hold: a half of the lower of its physical memory and
// the process's address-space and data limits (RLIMIT_AS, RLIMIT_DATA), at
// kBytesPerSegment a segment, and at most 2^27. A half, because the segments'
// tables are not all the run holds (the input's pages, the output's text) nor
// the only program running. Under WebAssembly, whose memory is 4 GB at most
// and not the machine's to measure, a fixed 2^23 (2.2 GB at 260 bytes).
std::uint64_t MachineSegmentCeiling();

class SegmentBound {
 public:
  static constexpr std::uint64_t kSegmentsPerByte = 64;
  static constexpr std::uint64_t kLeast = 5'000'000;
  static constexpr std::uint64_t kMost = std::uint64_t{1} << 27;
  static constexpr std::uint64_t kBytesPerSegment = 260;

  // `ceiling` is the machine's (MachineSegmentCeiling), given by tests.
  SegmentBound(const Groups& groups, std::size_t inputBytes,
               std::uint64_t ceiling = MachineSegmentCeiling());

  std::uint64_t most() const { return most_; }

  // What the inserts of the ENTITIES section give, one at a time; past the
  // bound, an error at the insert, the group `at`.
  void chargeInserts(std::uint64_t segments, std::size_t at);
  // The segments of the entity at group `at`, before they are made; past the
  // bound, an error naming it.
  void chargeEntity(std::uint64_t segments, std::size_t at);

 private:
  std::string boundText() const;

  const Groups& groups_;
  std::uint64_t ceiling_;
  std::uint64_t most_;
  std::uint64_t used_ = 0;
};

}  // namespace io::dxf
