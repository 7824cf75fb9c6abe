#include "geometry/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>

namespace geometry {

namespace {

// The count a ScopedThreads set; 0 when none is alive.
std::atomic<std::size_t> scopedThreadCount{0};

#ifdef __cpp_lib_jthread
// Threads that wait for help requests, oldest first, and run them.
class HelperPool {
 public:
  void offer(HelpRequest& request) {
    const std::lock_guard hold(lock_);
    open_.push_back(&request);
    // Enough threads for this request on its own; others running at the
    // same time share them, their callers doing the rest of their work.
    try {
      for (; helpers_ < request.wanted; ++helpers_) std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
      // A process or container limit: fewer help.
    }
    for (std::size_t h = 0; h < request.wanted; ++h) wake_.notify_one();
  }

  void withdraw(HelpRequest& request) {
    std::unique_lock hold(lock_);
    const auto open = std::find(open_.begin(), open_.end(), &request);
    if (open != open_.end()) open_.erase(open);
    finished_.wait(hold, [&] { return request.running == 0; });
  }

 private:
  [[noreturn]] void serve() {
    std::unique_lock hold(lock_);
    while (true) {
      wake_.wait(hold, [&] { return !open_.empty(); });
      HelpRequest& request = *open_.front();
      if (++request.joined == request.wanted) open_.pop_front();
      ++request.running;
      hold.unlock();
      request.work(request.context);
      hold.lock();
      if (--request.running == 0) finished_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, finished_;
  std::deque<HelpRequest*> open_;  // requests that still take helpers
  std::size_t helpers_ = 0;
};

// The pool of this process. Never destroyed: its threads wait on it until the
// process ends. A child forked from a process with a pool has none of its
// threads (and maybe its lock held), so it makes a pool of its own.
HelperPool& helperPool() {
  struct Owned {
    HelperPool* pool;
    pid_t owner;
  };
  static Owned current{new HelperPool(), ::getpid()};
  static std::mutex remaking;
  if (current.owner != ::getpid()) {
    const std::lock_guard hold(remaking);
    if (current.owner != ::getpid()) current = Owned{new HelperPool(), ::getpid()};
  }
  return *current.pool;
}
#endif

}  // namespace

#ifdef __cpp_lib_jthread
void OfferHelp(HelpRequest& request) {
  helperPool().offer(request);
}
void WithdrawHelp(HelpRequest& request) {
  helperPool().withdraw(request);
}
#endif

ScopedThreads::ScopedThreads(std::size_t threads)
    : previous_(scopedThreadCount.exchange(std::max<std::size_t>(1, threads))) {}

ScopedThreads::~ScopedThreads() {
  scopedThreadCount = previous_;
}

std::size_t AvailableThreads() {
  if (const std::size_t scoped = scopedThreadCount.load(std::memory_order_relaxed)) return scoped;
  static const std::size_t threads = [] {
    if (const char* text = std::getenv("POLYJOIN_THREADS")) {
      std::size_t value = 0;
      const char* end = text + std::strlen(text);
      const auto [at, error] = std::from_chars(text, end, value);
      if (error == std::errc() && at == end && value > 0) return value;
    }
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
  }();
  return threads;
}

}  // namespace geometry
