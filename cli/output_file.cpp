#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace cli {
namespace {

std::runtime_error systemError(const std::string& what, const std::string& path) {
  return std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    const std::string name = std::filesystem::path(target).filename().string();
    std::string pattern =
        (folder.empty() ? std::string() : folder.string() + "/") + "." + name + ".tmp-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = ::mkstemp(buffer.data());
    if (fd_ < 0) throw systemError("cannot create a temporary file beside it", target);
    path_ = buffer.data();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void closed() { fd_ = -1; }
  void kept() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view content) {
  TemporaryFile temporary(path);
  // mkstemp makes the file private; give it the permissions a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(temporary.fd(), 0666 & ~mask);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(temporary.fd(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError("cannot write", path);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temporary.fd()) != 0) throw systemError("cannot write", path);
  const int fd = temporary.fd();
  temporary.closed();
  if (::close(fd) != 0) throw systemError("cannot write", path);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    throw systemError("cannot replace", path);
  }
  temporary.kept();
}

std::string ReadWholeFile(const std::string& path) {
  if (path == "-") {
    std::ostringstream content;
    content << std::cin.rdbuf();
    return content.str();
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw std::runtime_error(path + ": cannot read: it is a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw systemError("cannot open", path);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw systemError("cannot read", path);
  return content.str();
}

}  // namespace cli
