// A mapped input file (io::pieces::InputFile) that another program cuts short while
// the tool reads it takes its lost pages with it, and reading them raises
// SIGBUS, which would kill the tool as if it had crashed. While a guard lives,
// such a fault inside the mapping instead ends the tool with
// "polyjoin: NAME: cannot read: the file was cut short while it was read" and
// exit status 2, like any other input that cannot be read; a fault anywhere else is
// left to the action it had. No output file exists yet while the input is
// read, so nothing is left behind. One guard at a time.
#pragma once

#include <string>

#include "io/pieces/input_file.h"

namespace cli {

class InputGuard {
 public:
  InputGuard(const io::pieces::InputFile& file, const std::string& name);
  ~InputGuard();
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

 private:
  bool installed_ = false;
};

}  // namespace cli
