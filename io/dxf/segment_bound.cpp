/*
 * Keeps one running count of a drawing's segments and fails at the group whose charge takes it
 * past the bound. The bound is fixed on construction from the input's size and the machine's
 * ceiling. Inserts and entities add to the same count, and a count equal to the bound still
 * passes.
 */
#include "io/dxf/segment_bound.h"

#ifndef __EMSCRIPTEN__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>

namespace io::dxf {
namespace {

// Two counts at this ceiling add up to 2^63, which 64 unsigned bits hold, so AddCounts may add
// first and clamp afterwards.
constexpr std::uint64_t kCountCeiling = std::uint64_t{1} << 62;

#ifndef __EMSCRIPTEN__
// The lower of physical memory and the limits the process runs under.
std::uint64_t memoryBytes() {
  // sysconf gives -1 for what it cannot tell; physical memory then sets no limit of its own.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t bytes =
      pages > 0 && pageSize > 0
          ? MultiplyCounts(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize))
          : kCountCeiling;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    }
  }
  return bytes;
}
#endif

}  // namespace

std::uint64_t AddCounts(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, kCountCeiling);
}

std::uint64_t MultiplyCounts(std::uint64_t a, std::uint64_t b) {
  // The division finds an overflow before the product is formed, and a zero `a` must be tested
  // first because it cannot divide.
  return a != 0 && b > kCountCeiling / a ? kCountCeiling : std::min(a * b, kCountCeiling);
}

std::uint64_t MachineSegmentCeiling() {
#ifdef __EMSCRIPTEN__
  return std::uint64_t{1} << 23;
#else
  // 16 GiB give 33,038,209 segments; kMost is reached at 65 GiB.
  return std::min(memoryBytes() / 2 / SegmentBound::kBytesPerSegment, SegmentBound::kMost);
#endif
}

// The ceiling is applied last, so little memory can push the bound below kLeast. Otherwise 100,000
// bytes give 6,400,000, and 10,000 bytes, at 640,000, are raised to 5,000,000.
SegmentBound::SegmentBound(const Groups& groups, std::size_t inputBytes, std::uint64_t ceiling)
    : groups_(groups),
      ceiling_(ceiling),
      most_(std::min(std::max(MultiplyCounts(kSegmentsPerByte, inputBytes), kLeast), ceiling)) {}

std::string SegmentBound::boundText() const {
  return std::to_string(most_) +
         " segments (the most for a drawing of this size: " + std::to_string(kSegmentsPerByte) +
         " a byte, at least " + std::to_string(kLeast) + ", at most " + std::to_string(ceiling_) +
         " for the memory this machine has)";
}

void SegmentBound::chargeInserts(std::uint64_t segments, std::size_t at) {
  used_ = AddCounts(used_, segments);
  if (used_ > most_) groups_.failAt(at, "block inserts expand to more than " + boundText());
}

void SegmentBound::chargeEntity(std::uint64_t segments, std::size_t at) {
  used_ = AddCounts(used_, segments);
  if (used_ > most_) {
    groups_.failAt(at, std::string(groups_[at].value) + " takes the drawing past " + boundText());
  }
}

}  // namespace io::dxf
