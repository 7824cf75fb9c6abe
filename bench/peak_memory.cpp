/*
 * Reads this process's memory figures from Linux's /proc, and starts a copy of the running
 * executable to obtain a contender's peak from its output.
 */
#include "bench/peak_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace bench {

double StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The field must begin the line; stod skips the blanks before the number and stops at the
    // unit.
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field)));
  }
  return -1.0;
}

double PeakMemoryMiB(const std::string& name) {
  char self[4096];
  // readlink adds no terminator, so one byte is kept for it.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  const std::string command = std::string("'") + self + "' --peak-of=" + name;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  double peak = -1;
  if (std::fscanf(child, "%lf", &peak) != 1) peak = -1;
  ::pclose(child);
  return peak;
}

}  // namespace bench
