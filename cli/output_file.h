// Writing a whole output file or nothing: the text goes to a temporary file in
// the same folder, which replaces the output only once it is complete. Targets
// that are not regular files (FIFOs, devices, /dev/stdout) are written through.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Where a dataset of several files (a Shapefile's, a GeoPackage's) goes: the
// folder and the name of its main file, after following symbolic links as
// WriteFileAtomically does. Throws std::runtime_error when the target is not
// a regular file: such a dataset is not written through.
struct DatasetPlace {
  std::string folder;
  std::string name;
};
DatasetPlace PlaceOfDataset(const std::string& path);

// Puts the files of a dataset made in `made`, named as they are to be called
// in place.folder, into place under the rules of WriteFileAtomically: each
// takes the mode and owner of the main file it replaces (a new file's when
// there is none) and is synced; then, under a lock on the folder that other
// runs of the tool wait for and with SIGTERM, SIGINT, SIGHUP and SIGXFSZ held
// back, the `stale` files of the folder are removed and the files renamed,
// the main one last. Each rename is atomic; a reader that opens the files one
// by one during the sequence (microseconds) may find new parts beside the old
// main file, never the new main file beside old parts.
void CommitDataset(const TemporaryFolder& made, const DatasetPlace& place,
                   const std::vector<std::string>& stale);

// An output file written part by part and put in place whole, under the rules
// of WriteFileAtomically: the parts go to a temporary file beside the target
// (straight through for a target that is not a regular file), which replaces
// the target at Commit. Without Commit (an exception, or a signal that ends
// the process) the temporary file is removed and the target left as it was.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void Write(std::string_view part);
  void Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes `content` to `path`: a regular file (new, or the target of a symbolic
// link) is replaced atomically, keeping its mode and, where allowed, its owner;
// anything else is written through. Throws std::runtime_error with the reason
// when it cannot, leaving no temporary file behind, nor when stopped by a
// signal as TemporaryFolder is.
void WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace cli
