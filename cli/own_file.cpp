#include "cli/own_file.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

namespace cli {

std::string OwnFile() {
  // The mapping that holds this very function's code.
  const auto here = reinterpret_cast<std::uintptr_t>(&OwnFile);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream fields(line);
    fields >> std::hex >> from >> dash >> to;
    if (!fields || dash != '-' || here < from || here >= to) continue;
    const auto path = line.find('/');
    if (path == std::string::npos) return {};
    // A file replaced since it was started is named so; its path is still where the tool is.
    std::string file = line.substr(path);
    constexpr std::string_view kDeleted = " (deleted)";
    if (file.ends_with(kDeleted)) file.resize(file.size() - kDeleted.size());
    return file;
  }
  return {};
}

bool StartedAsItself() {
  const std::string own = OwnFile();
  struct stat ownStatus {
  }, started{};
  return !own.empty() && ::stat(own.c_str(), &ownStatus) == 0 &&
         ::stat("/proc/self/exe", &started) == 0 && ownStatus.st_dev == started.st_dev &&
         ownStatus.st_ino == started.st_ino;
}

}  // namespace cli
