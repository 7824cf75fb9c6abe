/*
 * Moves fixed-layout records through temporary files with one buffer in memory on each side. A
 * writer gathers bytes and hands them to the kernel a buffer at a time; a reader refills its
 * buffer once the last byte of it is taken. close() has to come before a reader opens the path,
 * since it writes out the buffered tail.
 */
#include "io/partition/spill_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace io::partition {

namespace {

[[noreturn]] void failWith(const std::string& path, const std::string& what, int error) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(error));
}

}  // namespace

SpillWriter::SpillWriter(std::string path, std::size_t bufferBytes)
    : path_(std::move(path)), buffer_(bufferBytes) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) failWith(path_, "cannot create a temporary file", errno);
}

// The source is left with descriptor -1 and nothing buffered, so its destructor cannot close the
// file that now belongs here.
SpillWriter::SpillWriter(SpillWriter&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {}

SpillWriter::~SpillWriter() {
  if (fd_ >= 0) ::close(fd_);  // a failure here is reported by close() only
}

void SpillWriter::write(const void* data, std::size_t bytes) {
  const char* from = static_cast<const char*>(data);
  while (bytes > 0) {
    // A record may straddle two flushes: with 1 MiB and 24-byte records, 43690 fit, the next puts
    // 16 bytes in the room left and 8 at the start of the emptied buffer.
    if (used_ == buffer_.size()) flush();
    const std::size_t now = std::min(bytes, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, from, now);
    used_ += now;
    from += now;
    bytes -= now;
  }
}

void SpillWriter::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t wrote = ::write(fd_, buffer_.data() + done, used_ - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      failWith(path_, "cannot write a temporary file", errno);
    }
    // The kernel may take fewer bytes than offered, so the loop goes on from there.
    done += static_cast<std::size_t>(wrote);
  }
  used_ = 0;
}

void SpillWriter::close() {
  if (fd_ < 0) return;
  flush();
  // Cleared before closing, so that the destructor does not close the same number again when this
  // fails.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) failWith(path_, "cannot write a temporary file", errno);
  // Swapping gives the memory back, which clear() would not; no write may follow.
  std::vector<char>().swap(buffer_);
}

SpillReader::SpillReader(std::string path, std::size_t bufferBytes)
    : path_(std::move(path)), buffer_(bufferBytes) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) failWith(path_, "cannot open a temporary file", errno);
  struct stat status {};
  if (::fstat(fd_, &status) != 0) failWith(path_, "cannot read a temporary file", errno);
  size_ = static_cast<std::size_t>(status.st_size);
  // Read once from start to end: the kernel may read ahead and drop behind.
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SpillReader::SpillReader(SpillReader&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      buffer_(std::move(other.buffer_)),
      at_(other.at_),
      filled_(other.filled_) {}

SpillReader::~SpillReader() {
  if (fd_ >= 0) ::close(fd_);
}

void SpillReader::fail(const std::string& what) const {
  throw std::runtime_error(path_ + ": the temporary file " + what);
}

bool SpillReader::read(void* data, std::size_t bytes) {
  char* to = static_cast<char*>(data);
  bool any = false;
  while (bytes > 0) {
    if (at_ == filled_) {
      ssize_t got;
      do {
        got = ::read(fd_, buffer_.data(), buffer_.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) failWith(path_, "cannot read a temporary file", errno);
      if (got == 0) {
        // Bytes already copied mean a cut record: 40 bytes read as 24-byte records give one, then
        // this error.
        if (any) fail("ends inside a record");
        return false;
      }
      at_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const std::size_t now = std::min(bytes, filled_ - at_);
    std::memcpy(to, buffer_.data() + at_, now);
    at_ += now;
    to += now;
    bytes -= now;
    any = true;
  }
  return true;
}

}  // namespace io::partition
