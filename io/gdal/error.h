// GDAL's errors as text for the tool's messages: while a CapturedGdalErrors
// lives, GDAL's failures on this thread are collected instead of printed, and
// its warnings go to standard error under the tool's name.
#pragma once

#include <cpl_error.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cli::detail {

class CapturedGdalErrors {
 public:
  CapturedGdalErrors();
  ~CapturedGdalErrors();
  CapturedGdalErrors(const CapturedGdalErrors&) = delete;
  CapturedGdalErrors& operator=(const CapturedGdalErrors&) = delete;

  // Leaves out warnings that start with `prefix`: those GDAL gives about a
  // choice the tool made on purpose.
  void ignoreWarning(std::string prefix) { ignoredWarnings_.push_back(std::move(prefix)); }

  // How many failures so far; a change tells that a call failed.
  std::size_t failures() const { return failures_; }
  // The failures' messages since `from`, "; "-separated, or `otherwise`.
  std::string messagesSince(std::size_t from, const std::string& otherwise) const;

 private:
  static void CPL_STDCALL handle(CPLErr level, CPLErrorNum number, const char* message);

  std::size_t failures_ = 0;
  std::string messages_;             // "\n"-terminated, one per failure
  std::vector<std::size_t> starts_;  // where each failure's message starts
  std::vector<std::string> ignoredWarnings_;
};

}  // namespace cli::detail
