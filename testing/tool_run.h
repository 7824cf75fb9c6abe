// Running the built polyjoin tool in a scratch folder, for the end-to-end
// tests of the GIS formats.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tool_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Run {
  int status;
  std::string out;
  std::string err;
};

// A scratch folder of its own for each test, where commands run.
class Scratch {
 public:
  Scratch()
      : path_(fs::temp_directory_path() / ("polyjoin-gis-test-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // Runs `command` (a shell command line) in the folder.
  Run shell(const std::string& command) const {
    const std::string line =
        "cd '" + path_.string() + "' && " + command + " < /dev/null > stdout 2> stderr";
    const int raw = std::system(line.c_str());
    return Run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(path_ / "stdout"),
               ReadFile(path_ / "stderr")};
  }

 private:
  fs::path path_;
};

}  // namespace tool_test
