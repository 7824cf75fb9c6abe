#include "geometry/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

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

namespace {

// The threads POLYJOIN_THREADS asks for, 0 when unset or not a positive number.
std::size_t threadsAsked() {
  const char* text = std::getenv("POLYJOIN_THREADS");
  if (!text) return 0;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, value);
  return error == std::errc() && at == end ? value : 0;
}

#ifdef __linux__
// The cgroup's CPU quota in cores, rounded up; 0 when none is set. cgroup v2
// says "QUOTA PERIOD" (or "max"), v1 has the two in files of their own.
std::size_t cgroupCores() {
  const auto readNumbers = [](const char* path, double& a, double& b) {
    std::FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    char first[32] = {};
    const int read = std::fscanf(file, "%31s %lf", first, &b);
    std::fclose(file);
    if (read < 1 || std::strcmp(first, "max") == 0) return 0;
    a = std::strtod(first, nullptr);
    return read;
  };
  double quota = 0, period = 0;
  if (readNumbers("/sys/fs/cgroup/cpu.max", quota, period) == 2 && quota > 0 && period > 0) {
    return static_cast<std::size_t>(std::ceil(quota / period));
  }
  double unused = 0;
  if (readNumbers("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", quota, unused) >= 1 && quota > 0 &&
      readNumbers("/sys/fs/cgroup/cpu/cpu.cfs_period_us", period, unused) >= 1 && period > 0) {
    return static_cast<std::size_t>(std::ceil(quota / period));
  }
  return 0;
}
#endif

}  // namespace

std::size_t UsableCores() {
  static const std::size_t cores = [] {
    std::size_t usable = std::max<std::size_t>(1, std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      usable = std::max<std::size_t>(1, static_cast<std::size_t>(CPU_COUNT(&set)));
    }
    if (const std::size_t quota = cgroupCores(); quota > 0) usable = std::min(usable, quota);
#endif
    return usable;
  }();
  return cores;
}

std::string ThreadsWarning() {
  const std::size_t asked = threadsAsked();
  const std::size_t cores = UsableCores();
  if (asked <= cores) return {};
  return "POLYJOIN_THREADS=" + std::to_string(asked) + " is more than the " +
         std::to_string(cores) + " cores this process may use; " + std::to_string(cores) +
         " threads are used";
}

std::size_t AvailableThreads() {
  if (const std::size_t scoped = scopedThreadCount.load(std::memory_order_relaxed)) return scoped;
  // More threads than cores only wait for each other, each with its own
  // tables: the cores bound what is asked.
  static const std::size_t threads = [] {
    const std::size_t asked = threadsAsked();
    return asked > 0 ? std::min(asked, UsableCores()) : UsableCores();
  }();
  return threads;
}

}  // namespace geometry
