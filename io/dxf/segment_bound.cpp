#include "io/dxf/segment_bound.h"

#include <algorithm>
#include <string>

namespace io::dxf {
namespace {

constexpr std::uint64_t kCountCeiling = std::uint64_t{1} << 62;

std::string boundText(std::uint64_t most) {
  return std::to_string(most) + " segments (the most for a drawing of this size: " +
         std::to_string(SegmentBound::kSegmentsPerByte) + " a byte, at least " +
         std::to_string(SegmentBound::kLeast) + ", at most " + std::to_string(SegmentBound::kMost) +
         ")";
}

}  // namespace

std::uint64_t AddCounts(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, kCountCeiling);
}

std::uint64_t MultiplyCounts(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kCountCeiling / a ? kCountCeiling : std::min(a * b, kCountCeiling);
}

SegmentBound::SegmentBound(const Groups& groups, std::size_t inputBytes)
    : groups_(groups),
      most_(std::min(std::max(MultiplyCounts(kSegmentsPerByte, inputBytes), kLeast), kMost)) {}

void SegmentBound::chargeInserts(std::uint64_t segments, std::size_t at) {
  used_ = AddCounts(used_, segments);
  if (used_ > most_) groups_.failAt(at, "block inserts expand to more than " + boundText(most_));
}

void SegmentBound::chargeEntity(std::uint64_t segments, std::size_t at) {
  used_ = AddCounts(used_, segments);
  if (used_ > most_) {
    groups_.failAt(at,
                   std::string(groups_[at].value) + " takes the drawing past " + boundText(most_));
  }
}

}  // namespace io::dxf
