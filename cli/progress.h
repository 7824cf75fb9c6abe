// The tool's progress line on standard error, for runs long enough to wonder
// about: which step runs (reading, joining, writing) and for how long. It
// says nothing for the first second and a half of the run, nor for a step's
// first half second, so that short runs and quick steps stay quiet. On a
// terminal it is one line rewritten in place and cleared at the end;
// elsewhere (asked for with --progress, into a log) a line for each step
// shown, and one every ten seconds of a long step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

class Progress {
 public:
  // `shown`: whether to show anything; `terminal`: whether standard error is
  // one (the line is then rewritten in place).
  Progress(bool shown, bool terminal);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The step that runs from now on ("reading in.wkt").
  void step(std::string what);
  // An empty step shows nothing, so that the run's own messages can follow;
  // finish() clears the line for good.
  void finish();

 private:
  void run();
  void show();  // with lock_ held

  using Clock = std::chrono::steady_clock;
  const bool terminal_;
  const Clock::time_point started_ = Clock::now();
  std::mutex lock_;
  std::condition_variable wake_;
  std::string step_;
  Clock::time_point stepStarted_ = started_;
  Clock::time_point lastShown_{};
  bool stepShown_ = false;
  bool lineOpen_ = false;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace cli
