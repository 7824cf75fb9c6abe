// polyjoin --memory: an input larger than the limit joined in partitions
// through a temporary folder, with the bytes of the in-memory join, and no
// temporary file left after success, failure or SIGTERM. A limit of a few
// kilobytes makes partitions of a few dozen segments out of a small input.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tool_test::ReadFile;
using tool_test::WriteFile;

// Checks that a join under a small memory limit, done in partitions on disk, gives the same bytes
// as the join without a limit. Generated segments go to a scratch folder, the tool runs on them
// with and without --memory, and the outputs, exit statuses and messages are compared. Other tests
// cover requests the partitioned join declines, and runs that fail or are stopped by a signal. The
// tests that pass --temp-dir tmp create that folder first and list it afterwards to find
// leftovers.
const std::string kTool = POLYJOIN_TOOL;

class Scratch : public tool_test::Scratch {
 public:
  // This overload hides the base's run, so the call has to name the base class to reach the one
  // that takes a program.
  tool_test::Run run(const std::string& arguments) const {
    return tool_test::Scratch::run(kTool, arguments);
  }
  // The entries left in the folder `name`.
  std::vector<std::string> left(const std::string& name) const {
    std::vector<std::string> names;
    // The walk is recursive, so a subfolder and the files in it each count as an entry. The folder
    // must exist, or the iterator throws.
    for (const auto& entry : fs::recursive_directory_iterator(path() / name)) {
      names.push_back(entry.path().lexically_relative(path() / name).string());
    }
    return names;
  }
};

// Shuffled chains on a coarse lattice (junctions, loops, duplicates and
// reversed segments among them), some with Z, then one grid of 24 x 24
// points: a component of 1,104 segments, larger than any partition here.
std::string Chains(std::size_t chains) {
  // The seed is fixed, so within one build the same count gives the same text on every call.
  std::mt19937 random(7);
  std::vector<std::string> lines;
  for (std::size_t c = 0; c < chains; ++c) {
    int x = static_cast<int>(random() % 200), y = static_cast<int>(random() % 200);
    const bool z = random() % 4 == 0;
    for (int k = 0, n = 1 + static_cast<int>(random() % 12); k < n; ++k) {
      // A step is -1, 0 or 1 on each axis, so both can be 0 and the segment then starts and ends
      // at the same place.
      const int nx = x + static_cast<int>(random() % 3) - 1,
                ny = y + static_cast<int>(random() % 3) - 1;
      const auto point = [&](int a, int b) {
        // With x 3, y 4 and k 2 this gives "3.25 4.5", or "3.25 4.5 2" with Z. The fractions leave
        // --decimals 0 something to round. Both ends of a segment take the same k, so the next
        // segment of the chain meets it at the same x and y but with a Z one higher.
        return std::to_string(a) + ".25 " + std::to_string(b) +
               (z ? ".5 " + std::to_string(k) : ".5");
      };
      lines.push_back(std::string(z ? "LINESTRING Z (" : "LINESTRING (") + point(x, y) + ", " +
                      point(nx, ny) + ")\n");
      x = nx;
      y = ny;
    }
  }
  // Each of the 24 columns and 24 rows has 23 edges, and 2 x 24 x 23 is 1,104. A chain starts
  // between 0 and 199 and takes at most 12 steps, so it stays within -12 to 211 and cannot touch
  // the grid at 1000, which would change the size the test expects.
  for (int i = 0; i < 24; ++i) {
    for (int j = 0; j + 1 < 24; ++j) {
      const auto at = [](int a, int b) {
        return std::to_string(1000 + a) + " " + std::to_string(1000 + b);
      };
      lines.push_back("LINESTRING (" + at(i, j) + ", " + at(i, j + 1) + ")\n");
      lines.push_back("LINESTRING (" + at(j, i) + ", " + at(j + 1, i) + ")\n");
    }
  }
  std::shuffle(lines.begin(), lines.end(), random);
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

TEST(Partitioned, GivesTheInMemoryJoinsBytes) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.wkt", Chains(600));
  fs::create_directory(scratch.path() / "tmp");
  const char* const options[] = {"",
                                 "--decimals 0",
                                 "--directed",
                                 "--split-at-junctions",
                                 "--provenance",
                                 "--directed --split-at-junctions --provenance --decimals 1"};
  const char* const formats[] = {"wkt", "csv", "geojson", "geojsonl"};
  for (const std::string option : options) {
    for (const std::string format : formats) {
      SCOPED_TRACE(option + " to " + format);
      // No --to is given, so the output's extension is what selects the format.
      const tool_test::Run memory = scratch.run("in.wkt " + option + " -o memory." + format);
      ASSERT_EQ(memory.status, 0) << memory.err;
      const tool_test::Run parts = scratch.run("in.wkt " + option + " --memory 12K --stats " +
                                               "--temp-dir tmp -o parts." + format);
      ASSERT_EQ(parts.status, 0) << parts.err;
      EXPECT_EQ(ReadFile(scratch.path() / ("parts." + format)),
                ReadFile(scratch.path() / ("memory." + format)));
      // Many partitions, the grid past the limit walked on its keys alone.
      EXPECT_NE(parts.err.find("largest component: 1104\n"), std::string::npos) << parts.err;
      const auto walked = parts.err.find("walked on their keys: ");
      ASSERT_NE(walked, std::string::npos) << parts.err;
      // 22 is the length of the label searched for, as 12 is for "partitions: " below, and stoul
      // stops at the end of the digits. The assertion before it matters, since npos plus 22 would
      // wrap round to a position near the start.
      EXPECT_GT(std::stoul(parts.err.substr(walked + 22)), 0u);
      const auto at = parts.err.find("partitions: ");
      ASSERT_NE(at, std::string::npos) << parts.err;
      EXPECT_GT(std::stoul(parts.err.substr(at + 12)), 20u);
      EXPECT_TRUE(scratch.left("tmp").empty());
    }
  }
  // Standard output too, and the default place beside the output.
  const tool_test::Run out = scratch.run("in.wkt --memory 12K");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, scratch.run("in.wkt").out);
}

TEST(Partitioned, WhatItCannotDoIsJoinedInMemory) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.wkt", Chains(100));
  struct Case {
    const char* name;
    const char* arguments;
    const char* says;
  };
  const Case cases[] = {
      {"tolerance", "in.wkt --tolerance 0.5 -o out.wkt", "does not take --tolerance"},
      {"collect", "in.wkt --collect -o out.wkt", "does not take --collect"},
      {"SVG", "in.wkt -o out.svg", "does not take svg output"},
      {"standard input", "--from wkt -o out.wkt < in.wkt", "does not take standard input"},
      {"rounded values too close", "in.wkt --decimals 15 -o out.wkt",
       "cannot: coordinates too large for 15 decimals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = std::string(c.arguments);
    const tool_test::Run memory = scratch.run(plain);
    ASSERT_EQ(memory.status, 0) << memory.err;
    const std::string output = plain.substr(plain.rfind(' ') + 1);
    const std::string joined = ReadFile(scratch.path() / output);
    // The limit can follow even the case that ends in a redirection, as the shell accepts
    // arguments after one. Declining is not a failure: the status stays 0 and the reason goes to
    // standard error.
    const tool_test::Run limited = scratch.run(plain + " --memory 4K");
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_NE(limited.err.find(c.says), std::string::npos) << limited.err;
    EXPECT_EQ(ReadFile(scratch.path() / output), joined);
  }
  // A malformed size, unlike the requests above, is an error and does not fall back to joining in
  // memory.
  const tool_test::Run bad = scratch.run("in.wkt --memory lots -o out.wkt");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("memory must be a size such as 8G"), std::string::npos) << bad.err;
}

// A bad record past the first chunks fails as in memory, and a run stopped
// by SIGTERM: neither leaves its temporary folder behind.
TEST(Partitioned, LeavesNoTemporaryFolder) {
  Scratch scratch;
  fs::create_directory(scratch.path() / "tmp");
  // The bad record, whose second point has no y, is added after the shuffle and so comes last,
  // behind at least 3,104 good ones.
  WriteFile(scratch.path() / "bad.wkt", Chains(2000) + "LINESTRING (1 2, 3)\n");
  const tool_test::Run memory = scratch.run("bad.wkt -o out.wkt");
  const tool_test::Run parts = scratch.run("bad.wkt --memory 12K --temp-dir tmp -o out.wkt");
  EXPECT_EQ(parts.status, 2);
  EXPECT_EQ(parts.err, memory.err);
  EXPECT_TRUE(scratch.left("tmp").empty());
  EXPECT_FALSE(fs::exists(scratch.path() / "out.wkt"));
  // The folder none is never made. The input is still the bad one, so status 1 and this message
  // also show that the folder is tried before the bad record is reported.
  const tool_test::Run nowhere = scratch.run("bad.wkt --memory 12K --temp-dir none -o out.wkt");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("none: cannot make a temporary folder in it"), std::string::npos)
      << nowhere.err;

  // The input is this large so that the run lasts long enough to be caught in the middle.
  WriteFile(scratch.path() / "in.wkt", Chains(40000));
  bool stopped = false;
  for (int attempt = 0; attempt < 10 && !stopped; ++attempt) {
    const pid_t tool =
        scratch.start(kTool, {"in.wkt", "--memory", "64K", "--temp-dir", "tmp", "-o", "out.wkt"});
    // Signalled once the stages' files are there.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Four entries, folders included, are taken as the sign that work on disk is under way. The
    // deadline keeps a tool that never gets there from hanging the test.
    while (scratch.left("tmp").size() < 4 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      int raw = 0;
      if (::waitpid(tool, &raw, WNOHANG) == tool) break;
    }
    // Counted again because the loop also ends at the deadline or when the tool has exited.
    if (scratch.left("tmp").size() >= 4) {
      ::kill(tool, SIGTERM);
      const tool_test::Run run = scratch.wait(tool);
      // This is 143 where SIGTERM is 15, the status a shell gives for a process ended by that
      // signal.
      EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
      stopped = true;
    } else {
      scratch.wait(tool);
    }
    EXPECT_TRUE(scratch.left("tmp").empty());
    EXPECT_FALSE(fs::exists(scratch.path() / "out.wkt"));
    fs::remove(scratch.path() / "out.wkt");
  }
  // Without this the test could pass with no signal ever sent.
  EXPECT_TRUE(stopped) << "the tool was never caught with its temporary files";
}

}  // namespace
