#include "io/pieces/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace io::pieces {
namespace {

std::runtime_error systemError(const std::string& what, const std::string& name) {
  return std::runtime_error(name + ": " + what + ": " + std::strerror(errno));
}

// Closes the file it holds, except standard input.
class Descriptor {
 public:
  Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Descriptor() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

std::string readAll(int fd, const std::string& name, std::size_t expected,
                    const BeginningCheck& check) {
  bool begun = !check;
  constexpr std::size_t kLeastRead = 1 << 16;
  std::string content;
  // + 1 to see the end at once; only once the first bytes may begin the
  // input, so that one its reader refuses costs no more than those.
  if (expected > 0) content.reserve(begun ? expected + 1 : kLeastRead);
  while (true) {
    const std::size_t size = content.size();
    const std::size_t room = content.capacity() - size;
    content.resize(size + (room >= 4096 ? room : kLeastRead));
    const ssize_t n = ::read(fd, content.data() + size, content.size() - size);
    if (n < 0) {
      content.resize(size);
      if (errno == EINTR) continue;
      if (errno == EISDIR) throw std::runtime_error(name + ": cannot read: it is a folder");
      throw systemError("cannot read", name);
    }
    content.resize(size + static_cast<std::size_t>(n));
    if (n == 0) return content;
    if (!begun) {
      begun = check(content, false);
      if (begun && expected > 0) content.reserve(expected + 1);
    }
  }
}

}  // namespace

InputFile::InputFile(const std::string& path, const BeginningCheck& check) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "<stdin>" : path;
  const Descriptor file(standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC),
                        !standardInput);
  if (file.get() < 0) throw systemError("cannot open", name);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw systemError("cannot read", name);
  if (S_ISDIR(status.st_mode)) throw std::runtime_error(name + ": cannot read: it is a folder");
  const std::size_t size =
      S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  if (size > 0) {
    // A file system that cannot map it is read instead.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapped != MAP_FAILED) {
      mapped_ = mapped;
      mappedSize_ = size;
      text_ = std::string_view(static_cast<const char*>(mapped), size);
      // Read ahead of the parsing threads: the kernel reads a window, not the
      // whole, so an input the reader refuses at once costs no more. Its
      // first bytes are looked at by whoever reads the mapping, under the
      // guard against its being cut short.
      ::madvise(mapped, size, MADV_WILLNEED);
      return;
    }
  }
  read_ = readAll(file.get(), name, size, check);
  text_ = read_;
}

InputFile::~InputFile() {
  if (mapped_ != nullptr) ::munmap(mapped_, mappedSize_);
}

std::string InputFile::takeString() && {
  if (mapped_ != nullptr) return std::string(text_);
  text_ = {};
  return std::move(read_);
}

}  // namespace io::pieces
