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

// The threads the joining may use: POLYJOIN_THREADS when it is a positive
// number, else every hardware thread.
std::size_t AvailableThreads();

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
  {
    const std::size_t helpers = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
    std::vector<std::jthread> started;  // joined when they go, on every path
    started.reserve(helpers);
    try {
      for (std::size_t t = 0; t < helpers; ++t) started.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those started and this one share the work.
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace geometry::detail
