// Relaxed atomic access to a plain word that the tasks of geometry::ForEachTask
// share. Internal to the joining.
#pragma once

#include <atomic>

namespace geometry::detail {

// Relaxed atomic access to a plain word that the tasks of ForEachTask share
// (a union-find's parents, a bitmap's words). A standard library without
// std::atomic_ref (the WebAssembly build's, whose tasks all run on one
// thread) reads and writes the word plainly.
template <typename T>
class SharedWord {
 public:
  explicit SharedWord(T& word) : word_(word) {}

#ifdef __cpp_lib_atomic_ref
  T load() const {
    return std::atomic_ref(word_).load(std::memory_order_relaxed);
  }
  void store(T value) const {
    std::atomic_ref(word_).store(value, std::memory_order_relaxed);
  }
  bool compareExchange(T& expected, T desired) const {
    return std::atomic_ref(word_).compare_exchange_weak(expected, desired,
                                                        std::memory_order_relaxed);
  }
  void fetchOr(T bits) const {
    std::atomic_ref(word_).fetch_or(bits, std::memory_order_relaxed);
  }
#else
  T load() const {
    return word_;
  }
  void store(T value) const {
    word_ = value;
  }
  bool compareExchange(T& expected, T desired) const {
    if (word_ != expected) {
      expected = word_;
      return false;
    }
    word_ = desired;
    return true;
  }
  void fetchOr(T bits) const {
    word_ |= bits;
  }
#endif

 private:
  T& word_;
};

}  // namespace geometry::detail
