// Work spread over the machine's cores. Every task writes memory of its own,
// so a result never depends on how many threads ran it; where threads cannot
// be started (a process or container limit), the caller runs the tasks itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace geometry::detail {

// The threads the joining may use: those a ScopedThreads sets, else
// POLYJOIN_THREADS when it is a positive number, else every hardware thread.
std::size_t AvailableThreads();

// Sets the threads the joining may use for as long as it lives, so that tests
// and benchmarks compare thread counts in one process. Made between joins.
class ScopedThreads {
 public:
  explicit ScopedThreads(std::size_t threads);
  ~ScopedThreads();
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;

 private:
  std::size_t previous_;
};

// Helpers for one call of ForEachTask: up to `wanted` of the pool's threads
// each run work(context) once, alongside the caller.
struct HelpRequest {
  void (*work)(const void* context);
  const void* context;
  std::size_t wanted;
  std::size_t joined = 0;   // helpers that took it
  std::size_t running = 0;  // helpers still in work()
};

// Offers `request` to the process's helper threads, started on first need and
// then kept, so that the joining's many short passes do not each pay for
// starting threads. Where no more threads can be started, fewer help.
void OfferHelp(HelpRequest& request);

// Takes `request` back from the helpers that have not yet begun it, and waits
// for those that have to finish.
void WithdrawHelp(HelpRequest& request);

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

// Runs f(task) for every task in [0, count) on at most `threads` threads, the
// caller's among them. An exception from a task stops the tasks not yet
// begun and is rethrown here once every thread has ended.
template <typename F>
void ForEachTask(std::size_t count, std::size_t threads, const F& f) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto work = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t task = next.fetch_add(1, std::memory_order_relaxed);
      if (task >= count) return;
      try {
        f(task);
      } catch (...) {
        const std::lock_guard lock(failureLock);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
#ifdef __cpp_lib_jthread
  const std::size_t helpers = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
  using Work = decltype(work);
  HelpRequest request{[](const void* context) { (*static_cast<const Work*>(context))(); }, &work,
                      helpers};
  if (helpers > 0) OfferHelp(request);
  work();
  if (helpers > 0) WithdrawHelp(request);
#else
  // A standard library without std::jthread (the WebAssembly build's, which
  // has no threads) runs every task on this one.
  static_cast<void>(threads);
  work();
#endif
  if (failure) std::rethrow_exception(failure);
}

}  // namespace geometry::detail
