#include "cli/huge_pages.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iterator>

#include "cli/own_file.h"
#include "geometry/parallel.h"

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

// Whether the first bytes of `input` can begin its format.
bool canBegin(const std::string& input, const io::pieces::BeginningCheck& check) {
  if (!check) return true;
  std::ifstream file(input, std::ios::binary);
  std::string head(4096, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  try {
    check(head, false);  // a large file: its head is never all of it
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool HugePagesHelp(io::Format format, std::size_t threads) {
  const bool geoJson = format == io::Format::kGeoJson || format == io::Format::kGeoJsonSeq;
  return threads > 1 || !geoJson;
}

void RestartWithHugePagesForLargeInput(char** argv, const std::string& input, io::Format format,
                                       const io::pieces::BeginningCheck& check) {
  if (::getenv("GLIBC_TUNABLES") != nullptr ||
      !HugePagesHelp(format, geometry::AvailableThreads())) {
    return;
  }
  struct stat status {};
  if (::stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size < kLargeInputBytes || !hugePagesOnRequest() || !StartedAsItself() ||
      !canBegin(input, check)) {
    return;
  }
  if (::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 0) != 0) return;
  ::execv("/proc/self/exe", argv);
  ::unsetenv("GLIBC_TUNABLES");  // not started again: go on as before
}

}  // namespace cli
