#include "cli/gdal_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/own_file.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// What the loader says went wrong, without the module's path in front when
// it gives it (the message names it already).
std::string loaderReason(const std::string& path) {
  const char* text = dlerror();
  std::string_view reason = text ? text : "unknown reason";
  if (reason.starts_with(path + ": ")) reason.remove_prefix(path.size() + 2);
  return std::string(reason);
}

// Beside the tool if it is there, else where the installed tool has it: the
// tool's own file, which is not /proc/self/exe when the loader started it.
std::string modulePath() {
  const fs::path executable = OwnFile();
  if (executable.empty()) {
    throw GdalModuleError(
        "cannot load the GDAL module: cannot tell where the tool is (/proc/self/maps names no "
        "file for its code)");
  }
  std::error_code error;
  const fs::path folder = executable.parent_path();
  if (fs::path beside = folder / POLYJOIN_GDAL_MODULE_NAME; fs::exists(beside, error)) {
    return beside.string();
  }
  return (folder / POLYJOIN_GDAL_MODULE_DIR / POLYJOIN_GDAL_MODULE_NAME)
      .lexically_normal()
      .string();
}

const io::GdalModule& load() {
  const std::string path = modulePath();
  const auto failure = [&path](const std::string& reason) {
    return GdalModuleError("cannot load the GDAL module " + path + ": " + reason);
  };
  // Never closed: GDAL keeps its drivers registered till the program ends.
  // Bound lazily, as the linked libraries of a program are: binding all of
  // GDAL's and its libraries' symbols at once would slow every GIS run.
  void* const handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) throw failure(loaderReason(path));
  const auto entry = reinterpret_cast<io::GdalModuleEntry>(dlsym(handle, io::kGdalModuleEntry));
  if (!entry) throw failure(loaderReason(path));
  const io::GdalModule& module = *entry();
  if (std::string_view(module.version) != POLYJOIN_VERSION) {
    throw failure(std::string("it is of polyjoin ") + module.version + ", not " POLYJOIN_VERSION);
  }
  return module;
}

}  // namespace

const io::GdalModule& Gdal() {
  // A failed load throws out of the initialisation, so the next call tries again.
  static const io::GdalModule& module = load();
  return module;
}

}  // namespace cli
