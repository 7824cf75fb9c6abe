/*
 * Decides whether a join fits in memory and, when it does not, runs it partitioned through a
 * temporary folder. The limit, as given or found from the machine, is set against an estimate made
 * from the input's size and a sample of its start. The partitioned run has two phases: reading
 * hands segment tables to the join, then finishing it streams text to the output. An empty result
 * tells the caller to join in memory, which is possible until the output is opened; a number means
 * the run is over, 0 for success.
 */
#include "cli/partitioned.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

#include "cli/input_guard.h"
#include "cli/output_file.h"
#include "io/partition/partitioned_join.h"
#include "io/pieces/input_file.h"
#include "io/readers.h"
#include "io/writers.h"

namespace cli {

namespace {

// The in-memory join's bytes per segment beside the mapped input: its table,
// the join's tables and the output's, measured on shuffled 2-D WKT.
constexpr std::size_t kInMemoryBytesPerSegment = 70;

// Being the largest value, it drops out of the std::min calls in UsableMemory.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// A missing file, "max" and text that std::stoull rejects all count as no limit.
std::size_t cgroupLimit() {
  std::ifstream in("/sys/fs/cgroup/memory.max");
  std::string text;
  if (!(in >> text) || text == "max") return kUnlimited;
  try {
    return static_cast<std::size_t>(std::stoull(text));
  } catch (const std::exception&) {
    return kUnlimited;
  }
}

// The folder the temporary folder goes in: --temp-dir, else the output's.
std::string temporaryPlace(const PartitionedRun& run) {
  if (!run.tempDir.empty()) return run.tempDir;
  // "" stands for the current folder, as does the empty parent of a bare file name below.
  if (run.output == "-") return "";
  const std::filesystem::path parent = std::filesystem::path(run.output).parent_path();
  return parent.string();
}

void warn(const std::string& text) {
  std::cerr << "polyjoin: warning: " << text << "\n";
}

}  // namespace

// Splits the text into leading digits and a one-letter binary unit: "512M" gives 512 and a shift
// of 20, so 536870912 bytes. No unit means bytes.
std::size_t ParseMemoryLimit(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  const std::string unit = text.substr(digits);
  std::size_t shift = 0;
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (unit == "T" || unit == "t") {
    shift = 40;
  } else if (!unit.empty()) {
    // An unknown unit such as "GB" discards the digits, so the value stays 0 and meets the same
    // error as text without a number.
    digits = 0;
  }
  std::size_t value = 0;
  try {
    // A longer run of digits also leaves 0 and is refused.
    if (digits > 0 && digits <= 12) value = std::stoull(text.substr(0, digits));
  } catch (const std::exception&) {
    value = 0;
  }
  if (value == 0) {
    throw io::RequestError("memory must be a size such as 8G, 512M or 64K, not '" + text + "'");
  }
  return value << shift;
}

// The smallest of the physical memory, the soft address space limit and the cgroup's limit. It is
// the machine's total, not what is free now.
std::size_t UsableMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  std::size_t usable = pages > 0 && pageSize > 0
                           ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize)
                           : kUnlimited;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    usable = std::min<std::size_t>(usable, limit.rlim_cur);
  }
  return std::min(usable, cgroupLimit());
}

// Scales the density of segments in the head up to the whole file. A WKT head of 1024 bytes with
// 63 commas counts 64 segments, 1/16 per byte; a file of 1600000 bytes then has 100000, and needs
// 1600000 + 7000000 = 8600000 bytes.
std::size_t InMemoryEstimate(io::Format format, std::size_t bytes, std::string_view head) {
  // A segment is a vertex after the first: a comma in WKT, two in GeoJSON's
  // positions, a line of text or CSV.
  const auto count = [&](char c) {
    return static_cast<std::size_t>(std::count(head.begin(), head.end(), c));
  };
  std::size_t sampled = 0;
  switch (format) {
    case io::Format::kWkt:
      sampled = count(',') + 1;
      break;
    case io::Format::kGeoJson:
    case io::Format::kGeoJsonSeq:
      sampled = count(',') / 2 + 1;
      break;
    default:
      sampled = count('\n') + 1;
      break;
  }
  // The sample counts at least 1 even for an empty head, so dividing by its size would give
  // infinity.
  const double perByte = head.empty() ? 0.0 : static_cast<double>(sampled) / head.size();
  const auto segments = static_cast<std::size_t>(perByte * static_cast<double>(bytes));
  return bytes + segments * kInMemoryBytesPerSegment;
}

std::optional<int> RunPartitionedIfNeeded(const PartitionedRun& run) {
  const bool asked = !run.memory.empty();
  // A malformed size throws outside the try blocks below, so it reaches the caller and not
  // run.fail.
  const std::size_t limit = asked ? ParseMemoryLimit(run.memory) : UsableMemory();
  // Why the input is joined in memory whatever its size.
  std::string inMemory;
  if (run.input == "-") {
    inMemory = "standard input";
  } else if (io::ReadsThroughGdal(run.in)) {
    inMemory = std::string(io::FormatName(run.in)) + " input";
  } else if (run.reprojects) {
    inMemory = "--crs and --to-crs";
  } else {
    inMemory = io::partition::PartitionedRefusal(run.request, run.out);
  }
  // Without --memory the fallback is silent; with it, the code goes on to warn if the input
  // exceeds the limit.
  if (!inMemory.empty() && !asked) return std::nullopt;
  if (run.input == "-") {
    // Its size is not known before it is read.
    warn("--memory: the partitioned join does not take standard input: joining in memory");
    return std::nullopt;
  }

  std::error_code error;
  const auto bytes = std::filesystem::file_size(run.input, error);
  if (error) return std::nullopt;  // the in-memory path reports what is wrong with it
  std::string head(std::min<std::size_t>(bytes, std::size_t{1} << 20), '\0');
  {
    std::ifstream in(run.input, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file that cannot be opened leaves the head empty, and the estimate is then its size alone.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  }
  const std::size_t needed = InMemoryEstimate(run.in, bytes, head);
  if (needed <= limit) return std::nullopt;
  if (!inMemory.empty()) {
    warn("--memory: the partitioned join does not take " + inMemory + ": joining in memory");
    return std::nullopt;
  }

  const auto started = std::chrono::steady_clock::now();
  // Declared before the join, so it is destroyed after it: the join is given this folder's path.
  std::optional<TemporaryFolder> folder;
  try {
    folder.emplace(temporaryPlace(run));
  } catch (const std::runtime_error& failure) {
    return run.fail(failure, true);  // a place that cannot be written
  }
  // Half the limit for the stages' tables, the rest for the chunk being
  // read, the mapped input's pages and the output's buffers.
  io::partition::PartitionLimits limits;
  limits.folder = folder->path();
  limits.memoryBytes = std::max<std::size_t>(limit / 2, 1);
  // The difference is segments times 70, so this gives two ends per segment: 7000000 bytes give
  // 100000 segments and 200000 ends.
  limits.expectedEnds = 2 * (needed - bytes) / kInMemoryBytesPerSegment;
  std::optional<io::partition::PartitionedJoin> join;
  io::ReadResult summary;  // what the reading said, without the segments
  // Runs once per chunk, so it merges into the summary. It must come before the chunk's table is
  // moved into the join, because it reads the table's flags.
  const auto keepSaid = [&](io::ReadResult& read) {
    for (const auto& [type, count] : read.skipped.counts) summary.skipped.add(type, count);
    for (std::string& warning : read.warnings) summary.warnings.push_back(std::move(warning));
    summary.table.hasZ = summary.table.hasZ || read.table.hasZ;
    summary.table.hasM = summary.table.hasM || read.table.hasM;
  };
  // WKT a chunk at a time, the mapped pages given back as they are read.
  const auto readWkt = [&](const std::function<void(io::ReadResult &&)>& take) {
    const io::pieces::InputFile file(run.input, [&](std::string_view text, bool whole) {
      return io::CheckBeginning(run.in, text, run.name, whole);
    });
    const InputGuard guard(file, run.name);
    const std::string_view text = file.text();
    // A sixteenth of the limit, kept between 4 KiB and 256 MiB: 1G gives 64 MiB, 8G the upper
    // bound.
    const std::size_t chunkBytes = std::clamp<std::size_t>(limit / 16, 1 << 12, 256 << 20);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t released = 0;
    io::wkt::ReadWktInChunks(
        text, run.name, run.readOptions, chunkBytes, [&](io::ReadResult&& chunk, std::size_t end) {
          take(std::move(chunk));
          // Rounded down to whole pages, as the rest of the last page is still to be read: with
          // 4096-byte pages, an end of 10000 releases up to 8192. Dropped pages of a file mapping
          // are loaded again from the file if touched, which does not hold for ordinary memory,
          // hence the test for mapped input.
          const std::size_t upTo = end / page * page;
          if (file.mapped() && upTo > released) {
            ::madvise(const_cast<char*>(text.data()) + released, upTo - released, MADV_DONTNEED);
            released = upTo;
          }
        });
  };
  if (run.in == io::Format::kWkt) {
    // Read again for the routing rather than copied to disk.
    limits.reread = [&](const std::function<void(io::SegmentTable &&)>& take) {
      // Leaves out keepSaid, so warnings and skipped counts are not taken twice. The callback
      // refers to locals of this function and must not be called after it returns.
      readWkt([&](io::ReadResult&& chunk) { take(std::move(chunk.table)); });
    };
  }
  try {
    join.emplace(run.request, limits);
    run.progress.step("reading " + run.name + " in chunks");
    if (run.in == io::Format::kWkt) {
      readWkt([&](io::ReadResult&& chunk) {
        keepSaid(chunk);
        join->add(std::move(chunk.table));
      });
    } else {
      const io::pieces::InputFile file(run.input, [&](std::string_view text, bool whole) {
        return io::CheckBeginning(run.in, text, run.name, whole);
      });
      const InputGuard guard(file, run.name);
      const std::string_view text = file.text();
      io::ReadResult read = io::ReadSegments(run.in, text, run.name, run.readOptions);
      keepSaid(read);
      join->add(std::move(read.table));
    }
  } catch (const io::partition::PartitionRefused& refused) {
    // Falling back is still possible here: nothing has been reported or written, and the in-memory
    // path can read the input from its start.
    run.progress.step("");
    warn(run.name + ": the partitioned join cannot: " + refused.what() + ": joining in memory");
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& failure) {
    run.progress.finish();
    return run.fail(failure, false);
  }
  const double readMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  run.progress.step("");
  summary.table.crsWkt = join->dimensions().crsWkt;
  summary.table.crsCode = join->dimensions().crsCode;
  run.reportRead(summary);

  try {
    std::optional<OutputFile> file;
    // Opened after the reading has succeeded. An exception below destroys it without Commit, which
    // leaves an existing output file as it was.
    if (run.output != "-") file.emplace(run.output);
    const auto sink = [&](std::string_view part) {
      if (file) {
        file->Write(part);
        return;
      }
      std::cout.write(part.data(), static_cast<std::streamsize>(part.size()));
      // Checked after each part, so that a failed standard output stops the join early.
      if (!std::cout) throw std::runtime_error("standard output: cannot write");
    };
    const io::partition::PartitionCounts counts =
        join->finish(run.out, sink, [&](const std::string& what) { run.progress.step(what); });
    if (file) {
      file->Commit();
    } else {
      // Buffered text may fail to be written only at the flush, so the stream is tested once more
      // after it.
      std::cout.flush();
      if (!std::cout) throw std::runtime_error("standard output: cannot write");
    }
    run.progress.finish();
    if (run.stats) {
      const double totalMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      std::fprintf(stderr,
                   "segments read: %zu\npolylines: %zu\nloops: %zu\npoints: %zu\n"
                   "components: %zu\nlargest component: %zu\npartitions: %zu\n"
                   "walked on their keys: %zu\nbuckets: %zu\n"
                   "read: %.1f ms\njoin and write: %.1f ms\n",
                   counts.segments, counts.lines, counts.closed, counts.points, counts.components,
                   counts.largestComponent, counts.partitions, counts.oversized, counts.buckets,
                   readMs, totalMs - readMs);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& failure) {
    run.progress.finish();
    // The joining's messages do not name the input; writing's name the output.
    return run.fail(failure, true);
  }
  return 0;
}

}  // namespace cli
