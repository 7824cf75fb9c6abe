// A flat open-addressing table that gives every distinct rounded point a dense
// id, in order of first appearance. Internal to the joining.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/large_array.h"

namespace geometry::detail {

// A rounded point as the bits of its two coordinates, made canonical so that
// bit equality is value equality of the key text: every NaN is one NaN (all of
// them write "nan") and -0 was already turned into +0 by the rounding.
struct PointKey {
  std::uint64_t x;
  std::uint64_t y;
  bool operator==(const PointKey&) const = default;
};

// The canonical bits of one rounded coordinate.
inline std::uint64_t CanonicalBits(double rounded) {
  return std::isnan(rounded)
             ? std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())
             : std::bit_cast<std::uint64_t>(rounded);
}

// Maps point keys to dense ids 0, 1, 2... sized once for a known key count.
class PointKeyTable {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Prepares for at most `maxKeys` distinct keys; the table stays under half full.
  explicit PointKeyTable(std::size_t maxKeys) {
    std::size_t capacity = 16;
    while (capacity < 2 * maxKeys) capacity *= 2;
    mask_ = capacity - 1;
    slots_ = LargeArray<Slot>(capacity, Slot{PointKey{}, kNone});
  }

  // Returns the id of `key`, giving it the next free id when it is new.
  std::uint32_t Intern(const PointKey& key) {
    std::size_t slot = Hash(key) & mask_;
    while (true) {
      Slot& entry = slots_[slot];
      if (entry.id == kNone) {
        entry = Slot{key, size_++};
        return entry.id;
      }
      if (entry.key == key) return entry.id;
      slot = (slot + 1) & mask_;
    }
  }

  // Starts fetching the slot where `key` is sought, for a lookup soon after:
  // a caller that branches on each id would otherwise wait for every miss
  // in turn.
  void Prefetch(const PointKey& key) const { __builtin_prefetch(&slots_[Hash(key) & mask_]); }

  // The id of `key`, or kNone when it has none.
  std::uint32_t Find(const PointKey& key) const {
    std::size_t slot = Hash(key) & mask_;
    while (true) {
      const Slot& entry = slots_[slot];
      if (entry.id == kNone || entry.key == key) return entry.id;
      slot = (slot + 1) & mask_;
    }
  }

  std::uint32_t size() const { return size_; }

 private:
  struct Slot {
    PointKey key;
    std::uint32_t id;
  };

  // Mixes both coordinates fully (the low bits of whole-number doubles are all
  // zero), so that lattice points spread over the table.
  static std::size_t Hash(const PointKey& key) {
    std::uint64_t h = key.x ^ std::rotl(key.y, 32) ^ 0x9E3779B97F4A7C15ull;
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h);
  }

  LargeArray<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace geometry::detail
