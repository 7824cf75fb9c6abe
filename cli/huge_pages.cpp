#include "cli/huge_pages.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cli/own_file.h"

namespace cli {
namespace {

constexpr off_t kLargeInputBytes = off_t{16} << 20;

// Whether the kernel gives transparent huge pages to the programs that ask.
bool hugePagesOnRequest() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string text((std::istreambuf_iterator<char>(setting)),
                         std::istreambuf_iterator<char>());
  return text.find("[madvise]") != std::string::npos;
}

}  // namespace

void RestartWithHugePagesForLargeInput(char** argv, const std::string& input) {
  if (::getenv("GLIBC_TUNABLES") != nullptr) return;
  struct stat status {};
  if (::stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size < kLargeInputBytes || !hugePagesOnRequest() || !StartedAsItself()) {
    return;
  }
  if (::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 0) != 0) return;
  ::execv("/proc/self/exe", argv);
  ::unsetenv("GLIBC_TUNABLES");  // not started again: go on as before
}

}  // namespace cli
