// GDAL's errors as text for the caller's messages: while a CapturedGdalErrors
// lives, GDAL's failures on this thread are collected instead of printed, and
// its warnings go to the warning sink as they come, each kind once (texts that
// differ in their numbers alone are one kind; how often a repeated kind came
// is told when the outermost capture ends). Every text of GDAL's goes out
// through GdalMessage.
#pragma once

#include <cpl_error.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/gdal/warnings.h"

namespace io::detail {

// A message of GDAL's made safe to print: GDAL's source places ("at
// ogrdxflayer.cpp, 3367") and its memory files' paths left out, bytes that
// are not printable ASCII (line breaks, escape sequences) written as \xNN,
// and at most about 300 bytes: a longer one keeps its beginning and its end,
// where GDAL gives the reason, with " ... " between.
std::string GdalMessage(std::string_view message);

class CapturedGdalErrors {
 public:
  CapturedGdalErrors();
  ~CapturedGdalErrors();
  CapturedGdalErrors(const CapturedGdalErrors&) = delete;
  CapturedGdalErrors& operator=(const CapturedGdalErrors&) = delete;

  // How many failures so far; a change tells that a call failed.
  std::size_t failures() const { return failures_; }
  // The failures' messages since `from`, "; "-separated, or `otherwise`;
  // throws std::bad_alloc when one of them was GDAL running out of memory.
  std::string messagesSince(std::size_t from, const std::string& otherwise) const;

 private:
  static void CPL_STDCALL handle(CPLErr level, CPLErrorNum number, const char* message);

  std::size_t failures_ = 0;
  bool outOfMemory_ = false;
  std::string messages_;             // "\n"-terminated, one per failure
  std::vector<std::size_t> starts_;  // where each failure's message starts
};

}  // namespace io::detail
