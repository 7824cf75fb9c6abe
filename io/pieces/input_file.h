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
#include <string>
#include <string_view>

namespace io::pieces {

class InputFile {
 public:
  // "-" is standard input, named "<stdin>" in messages.
  explicit InputFile(const std::string& path);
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
