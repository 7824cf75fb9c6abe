// Binary files of fixed-layout records that a stage of the partitioned join
// writes and a later stage reads back in order: buffered, and every failure
// (a full disk above all) an error that names the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace io::partition {

// Appends bytes to a new file at `path` (replacing one there).
class SpillWriter {
 public:
  explicit SpillWriter(std::string path, std::size_t bufferBytes = std::size_t{1} << 20);
  ~SpillWriter();
  SpillWriter(SpillWriter&& other) noexcept;
  SpillWriter& operator=(SpillWriter&&) = delete;
  SpillWriter(const SpillWriter&) = delete;
  SpillWriter& operator=(const SpillWriter&) = delete;

  void write(const void* data, std::size_t bytes);
  template <typename T>
  void put(const T& value) {
    write(&value, sizeof value);
  }
  // Writes out what is buffered and closes the file; the destructor does it
  // too, but cannot report a failure.
  void close();
  const std::string& path() const { return path_; }

 private:
  void flush();
  std::string path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// Reads a file written by SpillWriter from its start.
class SpillReader {
 public:
  explicit SpillReader(std::string path, std::size_t bufferBytes = std::size_t{1} << 20);
  ~SpillReader();
  SpillReader(SpillReader&& other) noexcept;
  SpillReader& operator=(SpillReader&&) = delete;
  SpillReader(const SpillReader&) = delete;
  SpillReader& operator=(const SpillReader&) = delete;

  // Reads `bytes` into `data`; false at the end of the file before any byte,
  // an error when it ends inside them.
  bool read(void* data, std::size_t bytes);
  template <typename T>
  bool get(T& value) {
    return read(&value, sizeof value);
  }
  template <typename T>
  T take() {
    T value;
    if (!read(&value, sizeof value)) fail("ends early");
    return value;
  }
  // The whole file's size in bytes.
  std::size_t size() const { return size_; }

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace io::partition
