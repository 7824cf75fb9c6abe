// The whole content of an input file for the readers: mapped into memory when
// it is a regular file, so that the pages are read by the threads that parse
// them and never copied, and read into memory otherwise (standard input, a
// pipe, a device, a file that cannot be mapped). Errors name the path:
// "PATH: cannot open: REASON", "PATH: cannot read: it is a folder",
// "PATH: cannot read: REASON", as std::runtime_error. A mapped file cut short
// while it is read raises SIGBUS on the pages it lost: the caller that owns
// the process decides what that does (the tool: cli/input_guard.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace io::pieces {

// The look a reader takes at the first bytes of its input (io::CheckBeginning
// for its format): true once `head` can begin it, false while too short to
// tell; throws at a byte that cannot.
using BeginningCheck = std::function<bool(std::string_view head, bool whole)>;

class InputFile {
 public:
  // "-" is standard input, named "<stdin>" in messages. `check`, when given,
  // sees the first bytes of what is read rather than mapped (standard input,
  // a pipe) before the rest is read or room made for it, so that an input
  // its reader cannot begin costs no more than those bytes; what it throws
  // comes out of the constructor. A mapping is read by nothing yet: its
  // reader looks at its first bytes itself.
  explicit InputFile(const std::string& path, const BeginningCheck& check = {});
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::string_view text() const { return text_; }
  // Whether text() lies in a mapping of the file, whose pages a program that
  // cuts the file short takes away (reading them then raises SIGBUS).
  bool mapped() const { return mapped_ != nullptr; }
  // The content as a string of its own: taken when it was read, copied when
  // it was mapped.
  std::string takeString() &&;

 private:
  std::string read_;
  void* mapped_ = nullptr;
  std::size_t mappedSize_ = 0;
  std::string_view text_;
};

}  // namespace io::pieces
