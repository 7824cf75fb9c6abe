// The record layouts and helpers the partitioned join's stages share: what
// a bucket, a partition's file and a chain file hold, and the key's hash.
// Internal to io/partition.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "geometry/bit_cast.h"
#include "geometry/records.h"
#include "io/partition/spill_file.h"

namespace io::partition::detail {

// One segment end as its bucket holds it: its key's x and y (bits of
// doubles whose -0 is 0) and its segment.
struct EndRecord {
  std::uint64_t x;
  std::uint64_t y;
  std::uint32_t segment;
  std::uint32_t unused;
};
static_assert(sizeof(EndRecord) == 24);

// A spilled segment's fixed part; Z and M follow it in files of their own.
struct SegmentRecord {
  geometry::Segment segment;
  std::int64_t feature;
};

// The most buckets or partitions, whose files are all open at once: well
// within the usual limit of 1,024 open files.
constexpr std::size_t kMostFiles = 256;

inline std::uint64_t bitsOf(double value) {
  return geometry::BitCast<std::uint64_t>(value + 0.0);  // -0 + 0 is +0
}

inline std::uint64_t mixed(std::uint64_t x, std::uint64_t y) {
  std::uint64_t h = x * 0x9E3779B97F4A7C15ULL ^ std::rotl(y, 31) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

inline std::size_t clampTo(std::size_t value, std::size_t least, std::size_t most) {
  return std::max(least, std::min(value, most));
}

template <typename T>
void putVector(SpillWriter& out, const std::vector<T>& values) {
  out.write(values.data(), values.size() * sizeof(T));
}

template <typename T>
void getVector(SpillReader& in, std::vector<T>& values, std::size_t count) {
  values.resize(count);
  if (count > 0 && !in.read(values.data(), count * sizeof(T))) {
    throw std::runtime_error("a temporary file of chains ends early");
  }
}

}  // namespace io::partition::detail
