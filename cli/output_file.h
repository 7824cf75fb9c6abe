// Writing a whole output file or nothing: the text goes to a temporary file in
// the same folder, which replaces the output only once it is complete. Targets
// that are not regular files (FIFOs, devices, /dev/stdout) are written through.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace cli {

// A folder of its own in the folder `beside` ("" for the current one), for an
// output of several files that are moved into place once all are written:
// removed with everything in it at the end of its scope, and when the tool is
// stopped meanwhile by a signal that ends a process by default (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGXFSZ, ...; not
// SIGKILL, which cannot be caught, nor the program's own faults). One at a time.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& beside);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  struct Cleanup;
  std::unique_ptr<Cleanup> cleanup_;  // the signal handlers, kept while the folder is
  std::string path_;
};

// Writes `content` to `path`: a regular file (new, or the target of a symbolic
// link) is replaced atomically, keeping its mode and, where allowed, its owner;
// anything else is written through. Throws std::runtime_error with the reason
// when it cannot, leaving no temporary file behind, nor when stopped by a
// signal as TemporaryFolder is.
void WriteFileAtomically(const std::string& path, std::string_view content);

// The whole content of a file, or of standard input for "-"; throws
// std::runtime_error on any error of reading (a folder: "it is a folder").
std::string ReadWholeFile(const std::string& path);

}  // namespace cli
