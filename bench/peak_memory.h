// Peak resident memory of one contender, measured in a fresh process so that
// no memory freed by earlier runs hides what it allocates: the benchmark runs
// itself with --peak-of=NAME, and that process prints what one run of NAME
// added to the peak above what its input already held.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

// A field of /proc/self/status in KiB ("VmHWM:" is the peak), -1 if absent.
double StatusKiB(const char* field);

// Runs this program with --peak-of=NAME and returns what it printed, in MiB,
// or -1 when it could not.
double PeakMemoryMiB(const std::string& name);

// The child's part: `prepare` builds the input, then `run` is measured; the
// figure is printed on standard output for PeakMemoryMiB.
template <typename Prepare, typename Run>
int PrintPeakOf(Prepare&& prepare, Run&& run) {
  prepare();
  const double before = StatusKiB("VmHWM:");
  run();
  std::printf("%.1f\n", (StatusKiB("VmHWM:") - before) / 1024.0);
  return 0;
}

}  // namespace bench
