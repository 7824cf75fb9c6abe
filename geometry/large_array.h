// A fixed-size array of plain values for the joining's large working sets.
// Used by the joining and its key table.
//
// The key table and the incidence lists are read at random; past a few
// megabytes nearly every access would also miss the TLB with 4 KiB pages, so
// large arrays are aligned to and advised for the kernel's huge pages.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace geometry {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Advises the whole huge pages inside [data, data + bytes) for huge pages:
// for a vector reserved but not yet filled, its pages then come as huge ones.
inline void AdviseHugePages(const void* data, std::size_t bytes) {
  if (bytes < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Gives the whole pages inside [data, data + bytes), a block about to be
// freed, back to the system at once. An allocator keeps a freed block for
// its own later use, in the heap of the thread that freed it: the readers'
// pieces, freed on their threads as the whole table is made of them, would
// otherwise stay counted beside the table and everything allocated after.
inline void GiveBackPages(void* data, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  if (bytes < 64 * kPage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) / kPage * kPage;
  const std::uintptr_t last = (begin + bytes) / kPage * kPage;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

template <typename T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  LargeArray() = default;

  // `size` values, uninitialised.
  explicit LargeArray(std::size_t size) : size_(size) {
    const std::size_t bytes = size * sizeof(T);
    void* memory = nullptr;
    if (bytes >= 2 * kHugePage) {
      memory = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
      // Only advice: where huge pages are off the array works as it is.
      if (memory != nullptr) ::madvise(memory, bytes, MADV_HUGEPAGE);
    } else {
      memory = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    data_.reset(static_cast<T*>(memory));
  }

  // `size` copies of `value`.
  LargeArray(std::size_t size, const T& value) : LargeArray(size) {
    for (std::size_t i = 0; i < size; ++i) data_[i] = value;
  }

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(T* memory) const { std::free(memory); }
  };
  std::unique_ptr<T[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace geometry
