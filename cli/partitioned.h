// The tool's join of an input larger than the memory (io/partition): when it
// runs, its limit (--memory), its temporary folder (--temp-dir) and its
// progress, apart from the in-memory path of main.cpp.
//
// It runs when --memory is below the estimate of what the in-memory join of
// the input takes, or without --memory when that estimate is above the
// memory the process may use (physical memory, the address-space limit, a
// cgroup's memory.max). Standard input, the GIS formats, --crs and --to-crs,
// and what io::partition::PartitionedRefusal names are joined in memory, with
// a warning when --memory asked for less. WKT is read a chunk at a time; the
// other native formats are read whole and joined in partitions.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "cli/progress.h"
#include "io/formats.h"
#include "io/join_request.h"
#include "io/table/read_result.h"

namespace cli {

// "8G", "512M", "64K", "100000" (bytes), a power of 1024 each; throws
// io::RequestError naming --memory for anything else. A limit of a few
// kilobytes makes partitions of a few segments, which the tests use.
std::size_t ParseMemoryLimit(const std::string& text);

// The least of the physical memory, RLIMIT_AS and the cgroup's memory.max.
std::size_t UsableMemory();

// What the in-memory join of an input file of `bytes` in `format` takes at
// its peak, from the segments a sample of `head` (its first bytes) holds.
std::size_t InMemoryEstimate(io::Format format, std::size_t bytes, std::string_view head);

struct PartitionedRun {
  const io::JoinRequest& request;
  io::ReadOptions readOptions;
  io::Format in;
  io::Format out;
  std::string input;        // a path; "-" for standard input
  std::string name;         // the input's name in messages
  std::string output;       // a path; "-" for standard output
  std::string memory;       // --memory as given; empty when not
  std::string tempDir;      // --temp-dir; empty: beside the output
  bool reprojects = false;  // --crs or --to-crs
  bool stats = false;
  Progress& progress;
  // What the in-memory path says of a read: warnings, what was skipped, M lost.
  std::function<void(const io::ReadResult&)> reportRead;
  // The exit status of a failure while reading (false) or writing (true).
  std::function<int(const std::exception&, bool writing)> fail;
};

// The partitioned join's exit status when it ran; nothing when the input is
// to be joined in memory.
std::optional<int> RunPartitionedIfNeeded(const PartitionedRun& run);

}  // namespace cli
