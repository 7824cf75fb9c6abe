// A flat open-addressing table that gives every distinct rounded point a dense
// id, in order of first appearance: the joining's, and the floor that the
// benchmarks measure it against.
#pragma once

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <random>
#include <vector>

#include "geometry/bit_cast.h"
#include "geometry/large_array.h"

namespace geometry {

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
  return std::isnan(rounded) ? BitCast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())
                             : BitCast<std::uint64_t>(rounded);
}

// The keys of the table's hash, drawn once per process.
struct HashSeed {
  std::uint64_t k0, k1, k2, k3;
};

// Draws the seed from the system's random source on first use. Should that
// source fail, the clock and the address of the stack (randomised per process)
// still make the seed differ from run to run.
inline HashSeed DrawHashSeed() {
  std::uint64_t words[4];
  try {
    std::random_device source;
    for (std::uint64_t& word : words) word = (std::uint64_t{source()} << 32) ^ source();
  } catch (const std::exception&) {
    std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(&words);
    for (std::uint64_t& word : words) {
      state += 0x9E3779B97F4A7C15ull;  // splitmix64
      std::uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }
  // An odd last multiplier keeps the final folding from losing bits.
  return HashSeed{words[0], words[1], words[2], words[3] | 1};
}

inline const HashSeed& ProcessHashSeed() {
  static const HashSeed seed = DrawHashSeed();
  return seed;
}

// Maps point keys to dense ids 0, 1, 2... sized once for a known key count.
class PointKeyTable {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Prepares for at most `maxKeys` distinct keys; the table stays under half full.
  explicit PointKeyTable(std::size_t maxKeys) {
    const std::size_t capacity = capacityFor(maxKeys);
    mask_ = capacity - 1;
    slots_ = LargeArray<Slot>(capacity, Slot{PointKey{}, kNone});
  }

  // Empties the table for at most `maxKeys` keys, reusing its memory when it
  // is large enough: clearing only the slots that many keys need keeps a table
  // reused for many small sets of keys in cache.
  void Reset(std::size_t maxKeys) {
    const std::size_t capacity = capacityFor(maxKeys);
    if (capacity > slots_.size()) slots_ = LargeArray<Slot>(capacity);
    for (std::size_t i = 0; i < capacity; ++i) slots_[i] = Slot{PointKey{}, kNone};
    mask_ = capacity - 1;
    size_ = 0;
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

  // A keyed hash: the key is mixed with this process's seed by folded 64 x 64
  // bit multiplications, whose high half depends on every bit of both factors.
  // Without the seed nobody can pick points that share slots, so crafted input
  // cannot make the linear probing quadratic. The ids do not depend on the hash.
  // A slot is the hash's low bits; the high bits are left to callers that
  // split keys into parts, each interned by a table of its own.
  std::size_t Hash(const PointKey& key) const {
    const std::uint64_t h = FoldedMultiply(key.x ^ seed_.k0, key.y ^ seed_.k1);
    return static_cast<std::size_t>(FoldedMultiply(h ^ seed_.k2, seed_.k3));
  }

 private:
  struct Slot {
    PointKey key;
    std::uint32_t id;
  };

  static std::size_t capacityFor(std::size_t maxKeys) {
    std::size_t capacity = 16;
    while (capacity < 2 * maxKeys) capacity *= 2;
    return capacity;
  }

  static std::uint64_t FoldedMultiply(std::uint64_t a, std::uint64_t b) {
    __extension__ using Wide = unsigned __int128;  // GCC and Clang; one mul instruction
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }

  HashSeed seed_ = ProcessHashSeed();
  LargeArray<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace geometry
