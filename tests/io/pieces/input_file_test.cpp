// The input file as the readers get it: mapped or read, the same bytes, and
// the same messages when it cannot be had.
#include "io/pieces/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("polyjoin_input_file_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string write(const std::string& name, const std::string& content) const {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path folder_;
};

std::string ErrorOf(const std::string& path) {
  try {
    const io::pieces::InputFile file(path);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST_F(InputFileTest, GivesEveryByteOfAnyFile) {
  std::string binary(70000, 'x');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const std::string cases[] = {"", "LINESTRING (0 0, 1 1)\n", binary};
  for (const std::string& content : cases) {
    const std::string path = write("in.wkt", content);
    const io::pieces::InputFile file(path);
    EXPECT_EQ(file.text(), content);
    EXPECT_EQ(io::pieces::InputFile(path).takeString(), content);
  }
  // A file that says it is empty and is not, as in /proc, is read.
  const io::pieces::InputFile proc("/proc/self/status");
  EXPECT_NE(proc.text().find("VmHWM:"), std::string_view::npos);

  // A pipe is read to its end.
  const std::string fifo = (folder_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << binary; });
  const std::string piped = io::pieces::InputFile(fifo).takeString();
  writer.join();
  EXPECT_EQ(piped, binary);
}

TEST_F(InputFileTest, SaysWhyItCannot) {
  const std::string missing = (folder_ / "missing.txt").string();
  EXPECT_EQ(ErrorOf(missing), missing + ": cannot open: No such file or directory");
  EXPECT_EQ(ErrorOf(folder_.string()), folder_.string() + ": cannot read: it is a folder");
}

}  // namespace
