// Running the built polyjoin tool in a scratch folder, for the end-to-end
// tests: the one way every test starts a program and collects its exit
// status and output.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  int status;  // the exit status, or 128 + the signal that stopped it
  std::string out;
  std::string err;
};

// A scratch folder of its own for each test, where commands run.
class Scratch {
 public:
  Scratch() : path_(fs::temp_directory_path() / NameOfNext()) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

  // Runs `command` (a shell command line) in the folder, `input` on its
  // standard input.
  Run shell(const std::string& command, const std::string& input = "") const {
    return execute(command + " < stdin", input);
  }

  // Runs `program` with `arguments` (shell words, already quoted where
  // needed; a redirection of standard input in them wins) and `input` on its
  // standard input.
  Run run(const std::string& program, const std::string& arguments,
          const std::string& input = "") const {
    return execute("'" + program + "' < stdin " + arguments, input);
  }

  // Starts `program` with `arguments` and an empty standard input, under a
  // limit of `resource` when one is given, without waiting for it: for tests
  // that signal or trace it meanwhile.
  pid_t start(const std::string& program, const std::vector<std::string>& arguments,
              int resource = -1, rlim_t limit = 0) const {
    WriteFile(path_ / "stdin", "");
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string in = path_ / "stdin", out = path_ / "stdout", err = path_ / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit bound{limit, limit};
      if ((resource >= 0 && ::setrlimit(resource, &bound) != 0) || ::chdir(path_.c_str()) != 0 ||
          ::dup2(::open(in.c_str(), O_RDONLY), 0) < 0 ||
          ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1) < 0 ||
          ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2) < 0) {
        ::_exit(127);
      }
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Waits for a program started by start().
  Run wait(pid_t pid) const {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return finished(raw);
  }

 private:
  // Numbered within the process, so that two scratches never share a folder.
  static std::string NameOfNext() {
    static std::atomic<unsigned> made{0};
    return "polyjoin-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
  }

  Run execute(const std::string& command, const std::string& input) const {
    WriteFile(path_ / "stdin", input);
    const std::string line = "cd '" + path_.string() + "' && " + command + " > stdout 2> stderr";
    return finished(std::system(line.c_str()));
  }

  Run finished(int raw) const {
    return Run{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), ReadFile(path_ / "stdout"),
               ReadFile(path_ / "stderr")};
  }

  fs::path path_;
};

}  // namespace tool_test
