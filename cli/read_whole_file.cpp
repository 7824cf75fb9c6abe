#include "cli/read_whole_file.h"

#include <utility>

#include "cli/input_guard.h"
#include "io/pieces/input_file.h"

namespace cli {

std::string ReadWholeFile(const std::string& path, const io::pieces::BeginningCheck& check) {
  io::pieces::InputFile file(path, check);
  const InputGuard guard(file, path);
  // A mapping is copied whole: its first bytes are looked at first.
  if (check && file.mapped()) check(file.text(), true);
  return std::move(file).takeString();
}

}  // namespace cli
