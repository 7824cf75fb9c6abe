// The partitioned join against the in-memory one (RunJoin, then the writer)
// on random inputs: the same bytes, with the partitions really several.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/join_request.h"
#include "io/partition/ordered_output.h"
#include "io/partition/partitioned_join.h"
#include "io/writers.h"

namespace {

namespace fs = std::filesystem;
using io::partition::kJoinBytesPerSegment;

// A folder of the test's own, removed at the end.
struct Folder {
  // The process id and a random number keep runs at the same time apart; with a shared name, one
  // run's destructor would delete files another still uses.
  fs::path path = fs::temp_directory_path() / ("partitioned-join-" + std::to_string(::getpid()) +
                                               "-" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// Chunks of one input as a reader gives them: segments on a lattice with
// few enough per point that there are many components, junctions, loops,
// duplicates, zero-length and reversed segments, -0, ties of the rounding
// to two decimals; Z and M in some chunks and not others, NaN now and then.
std::vector<io::SegmentTable> RandomChunks(std::mt19937& random, bool lattice) {
  const int side = lattice ? 12 : 24;
  // Grid index to coordinate in steps of 0.5: index 3 gives 1.5, or in the random input 1.505 one
  // time in eight. The draw is made anew for each use, so one grid point can appear with slightly
  // different values. At index 0 it may be -0.0, which equals 0.0 but has other bits.
  const auto coordinate = [&](int at) {
    const double value = 0.5 * at;
    if (lattice) return value;
    switch (random() % 8) {
      case 0:
        return value + 0.005;  // a tie of the rounding
      case 1:
        return at == 0 ? -0.0 : value;
      default:
        return value;
    }
  };
  const auto point = [&](int i, int j) { return geometry::Coord{coordinate(i), coordinate(j)}; };
  std::vector<io::SegmentTable> chunks;
  const std::size_t count = lattice ? 2 * side * (side - 1) : 200 + random() % 400;
  std::vector<geometry::Segment> all;
  if (lattice) {
    // Every edge of a grid: one component of every segment.
    for (int i = 0; i < side; ++i) {
      // With side 12 each pass of the two loops adds one edge along each axis, 2 * 12 * 11 = 264
      // edges in all, each once.
      for (int j = 0; j + 1 < side; ++j) {
        all.push_back({{point(i, j), point(i, j + 1)}});
        all.push_back({{point(j, i), point(j + 1, i)}});
      }
    }
    // Shuffled so that neighbouring edges are spread over different chunks.
    std::shuffle(all.begin(), all.end(), random);
  } else {
    for (std::size_t s = 0; s < count; ++s) {
      const int i = static_cast<int>(random() % side), j = static_cast<int>(random() % side);
      // Steps of -1, 0 or 1 on each axis. When both are 0 the segment starts and ends at the same
      // grid point, and std::abs below folds index -1 back to 1.
      const int di = static_cast<int>(random() % 3) - 1, dj = static_cast<int>(random() % 3) - 1;
      // About one segment in fifteen repeats an earlier one, half of those reversed. The test for
      // empty keeps the modulo below from dividing by zero.
      if (random() % 15 == 0 && !all.empty()) {
        const geometry::Segment copy = all[random() % all.size()];
        all.push_back(random() % 2 ? copy : geometry::Segment{{copy.pts[1], copy.pts[0]}});
      } else {
        all.push_back({{point(i, j), point(std::abs(i + di), std::abs(j + dj))}});
      }
    }
  }
  std::size_t at = 0;
  std::int64_t feature = 0;
  while (at < all.size()) {
    io::SegmentTable chunk;
    // Between 1 and 150 segments, cut to what is left, so the loop moves on each time and ends
    // exactly at the last segment.
    const std::size_t size = std::min(all.size() - at, std::size_t{1} + random() % 150);
    chunk.hasZ = random() % 2 == 0;
    chunk.hasM = random() % 3 == 0;
    for (std::size_t s = 0; s < size; ++s) {
      chunk.segments.push_back(all[at + s]);
      // Now and then a feature of several segments, whose id provenance
      // lists once.
      if (chunk.featureIds.empty() || random() % 3 != 0) chunk.featureIds.push_back(feature++);
      chunk.feature.push_back(chunk.featureIds.size() - 1);
      // Z and M hold two values a segment, start then end, so segment s has its values at 2 * s
      // and 2 * s + 1.
      for (int end = 0; end < 2; ++end) {
        const auto value = [&] { return random() % 6 == 0 ? std::nan("") : double(random() % 9); };
        if (chunk.hasZ) chunk.z.push_back(value());
        if (chunk.hasM) chunk.m.push_back(value());
      }
    }
    at += size;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The chunks as one table, as the in-memory join reads the whole input.
io::SegmentTable Whole(const std::vector<io::SegmentTable>& chunks) {
  io::SegmentTable whole;
  for (const io::SegmentTable& chunk : chunks) {
    // The flags are settled in a pass of their own before any segment is copied. If only the
    // second chunk has Z, the first chunk's segments still need NaN in their places, or later
    // values would belong to the wrong segments.
    whole.hasZ = whole.hasZ || chunk.hasZ;
    whole.hasM = whole.hasM || chunk.hasM;
  }
  for (const io::SegmentTable& chunk : chunks) {
    const std::size_t features = whole.featureIds.size();
    whole.featureIds.insert(whole.featureIds.end(), chunk.featureIds.begin(),
                            chunk.featureIds.end());
    for (std::size_t s = 0; s < chunk.segments.size(); ++s) {
      whole.segments.push_back(chunk.segments[s]);
      // Feature positions count from 0 in each chunk, so they move up by the ids already gathered:
      // position 0 of a chunk that follows 5 ids becomes 5.
      whole.feature.push_back(features + chunk.feature[s]);
      for (int end = 0; end < 2; ++end) {
        if (whole.hasZ) whole.z.push_back(chunk.hasZ ? chunk.z[2 * s + end] : std::nan(""));
        if (whole.hasM) whole.m.push_back(chunk.hasM ? chunk.m[2 * s + end] : std::nan(""));
      }
    }
  }
  return whole;
}

std::string InMemory(io::SegmentTable table, const io::JoinRequest& request, io::Format format) {
  const io::JoinedDataset joined = io::RunJoin(table, request);
  std::string text;
  io::WritePolylines(format,
                     io::Drawing{table, joined.lines, joined.provenance, &joined.attributes}, text);
  return text;
}

// The counts come along with the text so that a test can prove the input was really split, not
// just that the bytes agree.
struct Partitioned {
  std::string text;
  io::partition::PartitionCounts counts;
};

// With `reread`, the segments are routed from the chunks read again rather
// than from their spilled copy.
Partitioned JoinPartitioned(std::vector<io::SegmentTable> chunks, const io::JoinRequest& request,
                            io::Format format, std::size_t segmentsPerPartition,
                            bool reread = false) {
  // Declared first and so destroyed last, after the join that keeps its files there.
  const Folder folder;
  io::partition::PartitionLimits limits;
  limits.folder = folder.path.string();
  // The memory limit is given in segments: 20 a partition means 20 * kJoinBytesPerSegment bytes.
  limits.memoryBytes = segmentsPerPartition * kJoinBytesPerSegment;
  limits.expectedEnds = 4000;
  // Copied before the chunks are moved into the join below, which would leave nothing to read
  // again.
  const std::vector<io::SegmentTable> again = reread ? chunks : std::vector<io::SegmentTable>{};
  if (reread) {
    limits.reread = [&](const std::function<void(io::SegmentTable &&)>& take) {
      // Each chunk is taken by value, so the callback moves a copy away and the saved chunks stay
      // whole if they are asked for again.
      for (io::SegmentTable chunk : again) take(std::move(chunk));
    };
  }
  io::partition::PartitionedJoin join(request, limits);
  for (io::SegmentTable& chunk : chunks) join.add(std::move(chunk));
  Partitioned out;
  out.counts = join.finish(format, [&](std::string_view part) { out.text += part; });
  // Checked before the Folder destructor runs, which would clear away any file left behind and
  // hide it.
  EXPECT_TRUE(fs::is_empty(folder.path)) << "the stages' files are removed as they are done";
  return out;
}

struct Options {
  const char* name;
  io::JoinRequest request;
};

// Takes a plain function pointer, so the lambdas in the tables can capture nothing.
io::JoinRequest With(void (*set)(io::JoinRequest&)) {
  io::JoinRequest request;
  set(request);
  return request;
}

const Options kOptions[] = {
    {"exact", {}},
    {"decimals", With([](io::JoinRequest& r) { r.decimals = 2; })},
    {"directed", With([](io::JoinRequest& r) { r.directed = true; })},
    {"split at junctions", With([](io::JoinRequest& r) { r.splitAtJunctions = true; })},
    {"provenance", With([](io::JoinRequest& r) { r.provenance = true; })},
    {"all but decimals",
     With([](io::JoinRequest& r) { r.directed = r.splitAtJunctions = r.provenance = true; })},
};

const io::Format kFormats[] = {io::Format::kWkt, io::Format::kCsv, io::Format::kGeoJson,
                               io::Format::kGeoJsonSeq};

TEST(PartitionedJoin, GivesTheInMemoryJoinsBytes) {
  std::mt19937 random(5);
  std::size_t several = 0, walked = 0, runs = 0;
  for (int input = 0; input < 12; ++input) {
    const std::vector<io::SegmentTable> chunks = RandomChunks(random, false);
    for (const Options& options : kOptions) {
      for (const io::Format format : kFormats) {
        // From 3 to 42 segments a partition against inputs of 200 to 599, so the limit is far
        // below the input's size.
        const std::size_t perPartition = 3 + random() % 40;
        const Partitioned out =
            JoinPartitioned(chunks, options.request, format, perPartition, random() % 2 == 0);
        EXPECT_EQ(out.text, InMemory(Whole(chunks), options.request, format))
            << options.name << " as " << io::FormatName(format) << ", input " << input;
        several += out.counts.partitions > 2;
        walked += out.counts.oversized > 0;
        ++runs;
      }
    }
  }
  // 12 inputs, 6 option sets and 4 formats make 288 runs, so at least 260 must use more than two
  // partitions and at least 73 must meet an oversized component. Without these bounds equal bytes
  // could come from runs that never split.
  EXPECT_GT(several, runs * 9 / 10) << "the inputs were joined in several partitions";
  EXPECT_GT(walked, runs / 4) << "components larger than a partition were walked on their keys";
}

// One component larger than a partition, walked on its keys alone, gives
// the same bytes; an empty input writes the empty output.
TEST(PartitionedJoin, AGiantComponentAndNothingAtAll) {
  std::mt19937 random(8);
  const std::vector<io::SegmentTable> lattice = RandomChunks(random, true);
  for (const Options& options : kOptions) {
    const Partitioned out = JoinPartitioned(lattice, options.request, io::Format::kGeoJson, 20);
    EXPECT_EQ(out.text, InMemory(Whole(lattice), options.request, io::Format::kGeoJson))
        << options.name;
    // All 264 grid edges hang together, and at 20 segments a partition that single component
    // cannot fit, whatever the options.
    EXPECT_EQ(out.counts.components, 1u);
    EXPECT_EQ(out.counts.oversized, 1u);
  }
  for (const io::Format format : kFormats) {
    // With no chunks add is never called, and finish alone has to write what the format gives for
    // an empty table.
    EXPECT_EQ(JoinPartitioned({}, {}, format, 20).text, InMemory({}, {}, format))
        << io::FormatName(format);
  }
}

TEST(PartitionedJoin, RefusesWhatItCannotDo) {
  struct Case {
    const char* name;
    io::JoinRequest request;
    io::Format format;
    // The option or output named as the reason; an empty text means the join is accepted.
    const char* refused;
  };
  const Case cases[] = {
      {"tolerance", With([](io::JoinRequest& r) { r.tolerance = 0.1; }), io::Format::kWkt,
       "--tolerance"},
      {"groups", With([](io::JoinRequest& r) { r.groupBy = {"name"}; }), io::Format::kWkt,
       "--group-by"},
      {"keep first", With([](io::JoinRequest& r) { r.keepFirst = true; }), io::Format::kWkt,
       "--keep first"},
      {"collect", With([](io::JoinRequest& r) { r.collect = true; }), io::Format::kWkt,
       "--collect"},
      {"noding", With([](io::JoinRequest& r) { r.node = io::JoinRequest::Noding::kEnds; }),
       io::Format::kWkt, "--node"},
      {"polygons", With([](io::JoinRequest& r) { r.polygons = true; }), io::Format::kWkt,
       "--polygons"},
      {"SVG", {}, io::Format::kSvg, "svg output"},
      {"a plain join", {}, io::Format::kWkt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(io::partition::PartitionedRefusal(c.request, c.format), c.refused) << c.name;
  }
  // Rounded values that no longer tell keys apart are refused as read.
  const Folder folder;
  io::JoinRequest decimals;
  // Near 1e10 neighbouring doubles lie about 0.0000019 apart, wider than the 0.000001 step of six
  // decimals, so rounded values cannot keep all such steps apart.
  decimals.decimals = 6;
  io::partition::PartitionLimits limits;
  limits.folder = folder.path.string();
  limits.memoryBytes = 1 << 20;
  io::partition::PartitionedJoin join(decimals, limits);
  io::SegmentTable chunk;
  chunk.segments.push_back(geometry::Segment{{geometry::Coord{1e10, 0}, geometry::Coord{0, 0}}});
  // The refusal comes from add, before finish is called and any output is written.
  EXPECT_THROW(join.add(std::move(chunk)), io::partition::PartitionRefused);
}

}  // namespace
