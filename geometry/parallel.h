// Work spread over the machine's cores, for the joining and for every front
// end that reads or writes on several threads. Every task writes memory of its
// own, so a result never depends on how many threads ran it; where threads
// cannot be started (a process or container limit), the caller runs the tasks
// itself.
//
// - Shares: `count` items split into `shares` consecutive ranges whose sizes
//   differ by one at most; ShareStart(count, shares, shares) is `count`.
// - Threads: AvailableThreads() is what a ScopedThreads sets, else
//   POLYJOIN_THREADS when it is a positive number, never more than the cores
//   the process may use (its CPU affinity and its cgroup's CPU quota), else
//   those cores.
// - ForEachTask(count, threads, f) runs f(task) for every task in [0, count)
//   on at most `threads` threads, the caller's among them. Once a task has
//   thrown, no task not yet begun is begun; the first exception is rethrown
//   once every thread has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace geometry {

// Passes over fewer items than this run on one thread: below, waking the
// helpers costs more than the threads save.
inline constexpr std::size_t kThreadedFromItems = std::size_t{1} << 16;

// Shares a thread takes in a pass split into shares: several, so that an
// uneven share holds up no thread for long.
inline constexpr std::size_t kSharesPerThread = 4;

// How many items ahead a pass that reads memory at random (shuffled keys, a
// key's vertex) fetches what it will read, so that its cache misses overlap.
inline constexpr std::size_t kFetchAhead = 16;

// The first item of share `share`: count * share / shares, without the
// product, which could overflow.
template <std::unsigned_integral T>
constexpr T ShareStart(T count, T shares, T share) {
  return count / shares * share + count % shares * share / shares;
}

// Items [begin, end) of one share.
struct ShareRange {
  std::size_t begin;
  std::size_t end;
};

constexpr ShareRange ShareOf(std::size_t count, std::size_t shares, std::size_t share) {
  return {ShareStart(count, shares, share), ShareStart(count, shares, share + 1)};
}

// The threads the joining and the front ends may use (see above).
std::size_t AvailableThreads();

// The cores this process may use: its CPU affinity, bounded by its cgroup's
// CPU quota where one is set; the hardware threads where neither is known.
std::size_t UsableCores();

// What POLYJOIN_THREADS asks for beyond UsableCores(), for the front ends'
// warning: "POLYJOIN_THREADS=N is more than the M cores this process may
// use; M threads are used"; empty when it asks for no more.
std::string ThreadsWarning();

// Sets the threads that AvailableThreads gives for as long as it lives, so
// that tests and benchmarks compare thread counts in one process. Made
// between joins.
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
// then kept, so that many short passes do not each pay for starting threads.
// Where no more threads can be started, fewer help.
void OfferHelp(HelpRequest& request);

// Takes `request` back from the helpers that have not yet begun it, and waits
// for those that have to finish.
void WithdrawHelp(HelpRequest& request);

// Runs f(task) for every task in [0, count) on at most `threads` threads (see
// above).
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

// Runs f(share, begin, end) for each of `shares` shares of `count` items, on
// at most `threads` threads.
template <typename F>
void ForEachShare(std::size_t count, std::size_t shares, std::size_t threads, const F& f) {
  ForEachTask(shares, threads, [&](std::size_t share) {
    const ShareRange range = ShareOf(count, shares, share);
    f(share, range.begin, range.end);
  });
}

}  // namespace geometry
