/*
 * A background thread wakes every 250 ms, or sooner when notified, and prints the current step and
 * its elapsed time to standard error. step() and finish() change the state it reads, under lock_.
 * When nothing is to be shown there is no thread, and step() merely records.
 */
#include "cli/progress.h"

#include <cstdio>

namespace cli {
namespace {

constexpr auto kQuietFor = std::chrono::milliseconds(1500);
// A step is shown once it has run this long, so that a log does not list
// the quick steps after a slow one.
constexpr auto kStepQuietFor = std::chrono::milliseconds(500);
constexpr auto kTerminalEvery = std::chrono::milliseconds(250);
constexpr auto kLogEvery = std::chrono::seconds(10);

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Progress::Progress(bool shown, bool terminal) : terminal_(terminal) {
  if (shown) thread_ = std::thread([this] { run(); });
}

Progress::~Progress() {
  finish();
}

void Progress::step(std::string what) {
  const std::lock_guard guard(lock_);
  if (lineOpen_) {  // what the run says next starts on a clean line
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    lineOpen_ = false;
  }
  step_ = std::move(what);
  stepStarted_ = Clock::now();
  stepShown_ = false;
  wake_.notify_all();
}

void Progress::finish() {
  {
    const std::lock_guard guard(lock_);
    if (done_) return;
    done_ = true;
    wake_.notify_all();
  }
  // Joined with lock_ released: the thread must retake it to leave its wait and see done_, so
  // holding it here would deadlock.
  if (thread_.joinable()) thread_.join();
  const std::lock_guard guard(lock_);
  if (lineOpen_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    lineOpen_ = false;
  }
}

void Progress::show() {
  const Clock::time_point now = Clock::now();
  if (step_.empty() || now - started_ < kQuietFor || now - stepStarted_ < kStepQuietFor) return;
  // In a log, a new step's first line may follow another step's after 2 s, since stepShown_ is
  // false again; only repeats wait the 10 s.
  if (!terminal_ && stepShown_ && now - lastShown_ < kLogEvery) return;
  stepShown_ = true;
  lastShown_ = now;
  std::fprintf(stderr, terminal_ ? "\r\033[Kpolyjoin: %s ... %.1f s" : "polyjoin: %s ... %.1f s\n",
               step_.c_str(), secondsBetween(stepStarted_, now));
  std::fflush(stderr);
  lineOpen_ = terminal_;
}

void Progress::run() {
  std::unique_lock guard(lock_);
  while (!done_) {
    wake_.wait_for(guard, kTerminalEvery);
    // The wait releases lock_, so finish() may have set done_ meanwhile.
    if (!done_) show();
  }
}

}  // namespace cli
