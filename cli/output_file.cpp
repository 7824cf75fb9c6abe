#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace cli {
namespace {

std::runtime_error systemError(const std::string& what, const std::string& path) {
  return std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cleanup signals are every signal whose default action ends the process
// and that a handler can catch, the faults of the program itself (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) aside: whoever sends one,
// a user, a shell, a supervisor or a timer, expects the tool to stop cleanly.
constexpr int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// The temporary file being written, for the signal handler: a fixed buffer,
// since a handler may neither allocate nor read a std::string. Both are written
// only while the cleanup signals are blocked.
char pendingTemporary[PATH_MAX];
volatile std::sig_atomic_t temporaryPending = 0;
// Likewise the temporary folder of an output of several files.
char pendingFolder[PATH_MAX];
volatile std::sig_atomic_t folderPending = 0;

// Async-signal-safe: empties and removes the pending folder, reading its
// entries with the getdents64 system call (opendir may allocate). Its files
// are GDAL's, all directly in it.
void removePendingFolder() {
  const int folder = ::open(pendingFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    alignas(8) char entries[4096];
    for (int pass = 0; pass < 8; ++pass) {
      const long size = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
      if (size <= 0) break;
      for (long at = 0; at < size;) {
        // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
        unsigned short length;
        std::memcpy(&length, entries + at + 16, sizeof length);
        const char* name = entries + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
          ::unlinkat(folder, name, 0);
        }
        at += length;
      }
      // Removing entries while reading may skip some: read again from the start.
      ::lseek(folder, 0, SEEK_SET);
      if (::rmdir(pendingFolder) == 0) break;
    }
    ::close(folder);
  }
  ::rmdir(pendingFolder);
}

// Async-signal-safe: removes the temporary, then dies of the same signal as
// if there had been no handler, so the parent sees the real cause.
void removeTemporaryAndDie(int signal) {
  if (temporaryPending) ::unlink(pendingTemporary);
  if (folderPending) removePendingFolder();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered when the handler returns and unblocks it
}

// The cleanup signals and the real-time ones, whose numbers are known only
// when the program runs; worked out once, so that nothing on the way out
// (a destructor while out of memory) allocates.
struct SignalList {
  int signals[NSIG];
  std::size_t count = 0;
  sigset_t set;
};

const SignalList& cleanupSignals() {
  static const SignalList list = [] {
    SignalList made{};
    sigemptyset(&made.set);
    const auto add = [&](int signal) {
      made.signals[made.count++] = signal;
      sigaddset(&made.set, signal);
    };
    for (const int signal : kCleanupSignals) add(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) add(signal);
    return made;
  }();
  return list;
}

sigset_t cleanupSignalSet() {
  return cleanupSignals().set;
}

// Holds the cleanup signals back for a scope, so that the temporary file and
// its record in pendingTemporary come and go together.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    const sigset_t set = cleanupSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;
  ~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// Installs removeTemporaryAndDie for the cleanup signals whose action is the
// default, the ones that would end the process (nohup's ignored SIGHUP stays
// ignored, a profiler's SIGPROF handler stays), and restores the former
// actions.
class CleanupOnSignals {
 public:
  CleanupOnSignals() : signals_(cleanupSignals()) {
    for (std::size_t i = 0; i < signals_.count; ++i) {
      ::sigaction(signals_.signals[i], nullptr, &previous_[i]);
      if ((previous_[i].sa_flags & SA_SIGINFO) != 0 || previous_[i].sa_handler != SIG_DFL) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = removeTemporaryAndDie;
      action.sa_mask = signals_.set;
      ::sigaction(signals_.signals[i], &action, nullptr);
    }
  }
  CleanupOnSignals(const CleanupOnSignals&) = delete;
  CleanupOnSignals& operator=(const CleanupOnSignals&) = delete;
  ~CleanupOnSignals() {
    for (std::size_t i = 0; i < signals_.count; ++i) {
      ::sigaction(signals_.signals[i], &previous_[i], nullptr);
    }
  }

 private:
  const SignalList& signals_;
  struct sigaction previous_[NSIG];
};

// A temporary file beside the target, removed unless renamed onto it, also
// when the process is stopped by one of the cleanup signals.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    // A short fixed suffix and at most 32 bytes of the target's name (cut at a
    // character boundary) keep the name within NAME_MAX for any target name.
    const std::string name = nameOf(target);
    std::size_t cut = std::min<std::size_t>(name.size(), 32);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    const std::string pattern = folderOf(target) + "." + name.substr(0, cut) + ".tmp-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    CleanupSignalsBlocked blocked;
    fd_ = ::mkstemp(buffer.data());
    if (fd_ < 0) throw systemError("cannot create a temporary file beside it", target);
    path_ = buffer.data();
    if (path_.size() < sizeof pendingTemporary) {
      std::memcpy(pendingTemporary, path_.c_str(), path_.size() + 1);
      temporaryPending = 1;
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    CleanupSignalsBlocked blocked;
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    temporaryPending = 0;
  }

  int fd() const { return fd_; }

  // Closes the file, reporting a failed close as a failed write.
  void close(const std::string& target) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw systemError("cannot write", target);
  }

  void renameOnto(const std::string& target) {
    CleanupSignalsBlocked blocked;
    if (::rename(path_.c_str(), target.c_str()) != 0) throw systemError("cannot replace", target);
    path_.clear();
    temporaryPending = 0;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// An open file descriptor, closed at the end of its scope when owned.
class Descriptor {
 public:
  Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

  // Closes it now, reporting a failed close as a failed write.
  void close(const std::string& name) {
    owned_ = false;
    if (::close(fd_) != 0) throw systemError("cannot write", name);
  }

 private:
  int fd_;
  bool owned_;
};

void writeAll(int fd, std::string_view content, const std::string& name) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError("cannot write", name);
    }
    written += static_cast<std::size_t>(n);
  }
}

// Where the output goes. Symbolic links are followed to the file they name, so
// that the link stays and its target is replaced; the links of /proc
// (/dev/stdout, /dev/fd/N) name open files rather than paths and are written
// through, appending as the shell's own redirection would.
struct Target {
  std::string path;
  bool writeThrough = false;
  bool throughProc = false;
  bool exists = false;
  struct stat status {};
};

// The link `target` in the folder `folder`, where anyone may make files
// (sticky and world-writable, as /tmp is), made by neither the folder's owner
// nor this user, is another user's trap: following it would make this run
// create or replace whatever file it names with this user's rights. The
// kernel refuses to follow such a link when a program opens it
// (fs.protected_symlinks); the tool resolves links itself and puts the file
// in place by rename, which that rule never sees, so it applies the rule here.
void refusePlantedLink(const std::string& path, const Target& target, const char* folder) {
  struct stat place {};
  if (::stat(folder, &place) != 0) throw systemError("cannot write", path);
  const bool shared = (place.st_mode & S_ISVTX) != 0 && (place.st_mode & S_IWOTH) != 0;
  const uid_t owner = target.status.st_uid;
  if (shared && owner != place.st_uid && owner != ::geteuid()) {
    throw std::runtime_error(path + ": cannot write: " + target.path +
                             " is a symbolic link of another user (uid " + std::to_string(owner) +
                             ") in the shared folder " + folder + ", which is not followed");
  }
}

Target resolveTarget(const std::string& path) {
  Target target{path};
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(target.path.c_str(), &target.status) != 0) {
      if (errno == ENOENT) return target;  // a new file, maybe a dangling link's target
      throw systemError("cannot write", path);
    }
    if (!S_ISLNK(target.status.st_mode)) {
      if (S_ISDIR(target.status.st_mode)) {
        throw std::runtime_error(path + ": cannot write: it is a folder");
      }
      target.exists = true;
      target.writeThrough = !S_ISREG(target.status.st_mode);
      return target;
    }
    const std::string folder = folderOf(target.path).empty() ? "." : folderOf(target.path);
    char real[PATH_MAX];
    if (::realpath(folder.c_str(), real) == nullptr) throw systemError("cannot write", path);
    refusePlantedLink(path, target, real);
    if (std::string_view(real).starts_with("/proc/")) {
      return Target{path, true, true};
    }
    std::vector<char> link(PATH_MAX);
    const ssize_t size = ::readlink(target.path.c_str(), link.data(), link.size());
    if (size < 0) throw systemError("cannot write", path);
    const std::string text(link.data(), static_cast<std::size_t>(size));
    target.path = text.starts_with("/") ? text : std::string(real) + "/" + text;
  }
  errno = ELOOP;
  throw systemError("cannot write", path);
}

// Gives the file open as `fd`, which is to replace the target, the target's
// owner where allowed (the group alone when only that is allowed), then its
// mode, which a change of owner may clear; a new target's file gets the
// permissions a new file gets.
void takeOwnerAndMode(int fd, const Target& target) {
  if (target.exists) {
    if (::fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
      [[maybe_unused]] const int ignored =
          ::fchown(fd, static_cast<uid_t>(-1), target.status.st_gid);
    }
    ::fchmod(fd, target.status.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
}

// An exclusive lock on a folder, against other runs of the tool putting files
// into it at the same time; released at the end of its scope.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw systemError("cannot open the folder", folder);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw systemError("cannot lock the folder", folder);
      }
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { ::close(fd_); }  // closing releases the lock
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

DatasetPlace PlaceOfDataset(const std::string& path) {
  const Target target = resolveTarget(path);
  if (target.writeThrough) {
    throw std::runtime_error(path +
                             ": is not a regular file; a dataset of this format is written only "
                             "to a file (a GeoJSON sequence or a text format can be written "
                             "through a FIFO)");
  }
  // The folder without its final slash ("/" for the root, "." for none).
  const auto slash = target.path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target.path.substr(0, slash);
  return DatasetPlace{folder, nameOf(target.path)};
}

void CommitDataset(const TemporaryFolder& made, const DatasetPlace& place,
                   const std::vector<std::string>& stale) {
  namespace fs = std::filesystem;
  const std::string mainPath = place.folder + "/" + place.name;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(made.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The main file last, so that a reader never finds it beside missing parts.
  std::stable_partition(names.begin(), names.end(),
                        [&](const std::string& name) { return name != place.name; });

  FolderLock lock(place.folder);
  // Looked at under the lock, so that a run that has just put its dataset in
  // place is the one whose owner and mode are kept.
  Target main{mainPath};
  main.exists = ::stat(mainPath.c_str(), &main.status) == 0 && S_ISREG(main.status.st_mode);
  for (const std::string& name : names) {
    const std::string file = made.path() + "/" + name;
    Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC), true);
    if (descriptor.get() < 0) throw systemError("cannot open", file);
    takeOwnerAndMode(descriptor.get(), main);
    if (::fsync(descriptor.get()) != 0) throw systemError("cannot write", mainPath);
  }
  {
    // No signal may stop the sequence half way: the stale files go first (an
    // old GeoPackage's write-ahead log must never meet the new file), then
    // the parts, the main file last.
    CleanupSignalsBlocked blocked;
    for (const std::string& name : stale) ::unlink((place.folder + "/" + name).c_str());
    for (const std::string& name : names) {
      const std::string from = made.path() + "/" + name;
      const std::string to = place.folder + "/" + name;
      if (::rename(from.c_str(), to.c_str()) != 0) {
        throw systemError("cannot move " + name + " into place", mainPath);
      }
    }
  }
  if (::fsync(lock.fd()) != 0) throw systemError("cannot write", place.folder);
}

struct TemporaryFolder::Cleanup {
  CleanupOnSignals onSignals;
};

TemporaryFolder::TemporaryFolder(const std::string& beside)
    : cleanup_(std::make_unique<Cleanup>()) {
  std::string pattern = (beside.empty() ? std::string(".") : beside) + "/.polyjoin.tmp-XXXXXX";
  CleanupSignalsBlocked blocked;
  if (!::mkdtemp(pattern.data())) {
    throw systemError("cannot make a temporary folder in it", beside.empty() ? "." : beside);
  }
  path_ = pattern;
  if (path_.size() < sizeof pendingFolder) {
    std::memcpy(pendingFolder, path_.c_str(), path_.size() + 1);
    folderPending = 1;
  }
}

TemporaryFolder::~TemporaryFolder() {
  CleanupSignalsBlocked blocked;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  folderPending = 0;
}

// A hard link to an existing file is not written through: its path gets the
// new file and the other links keep the old content.
struct OutputFile::State {
  std::string path;
  Target target;
  std::optional<Descriptor> through;  // for a target that is written through
  std::optional<CleanupOnSignals> cleanup;
  std::optional<TemporaryFile> temporary;
};

OutputFile::OutputFile(const std::string& path) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.path = path;
  state.target = resolveTarget(path);
  if (state.target.writeThrough) {
    const int flags = O_WRONLY | O_CLOEXEC | (state.target.throughProc ? O_APPEND : 0);
    state.through.emplace(::open(state.target.path.c_str(), flags), true);
    if (state.through->get() < 0) throw systemError("cannot open", path);
    return;
  }
  state.cleanup.emplace();
  state.temporary.emplace(state.target.path);
  takeOwnerAndMode(state.temporary->fd(), state.target);  // mkstemp made it private
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::string_view part) {
  const State& state = *state_;
  writeAll(state.through ? state.through->get() : state.temporary->fd(), part, state.path);
}

void OutputFile::Commit() {
  State& state = *state_;
  if (state.through) {
    state.through->close(state.path);
    return;
  }
  if (::fsync(state.temporary->fd()) != 0) throw systemError("cannot write", state.path);
  state.temporary->close(state.path);
  state.temporary->renameOnto(state.target.path);
}

void WriteFileAtomically(const std::string& path, std::string_view content) {
  OutputFile file(path);
  file.Write(content);
  file.Commit();
}

}  // namespace cli
