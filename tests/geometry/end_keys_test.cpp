/*
 * Tests geometry::EndKeys from three sides: against a plain model on small random inputs, on four
 * threads against one, and on input it must refuse. The first two pass both key sets to one
 * comparison that returns text, empty when they agree, so a failed expectation prints the first
 * mismatch. The threaded test also reads the fast-path counters, because equal results alone would
 * not show that the threaded code ran.
 */
#include "geometry/end_keys.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/join_tuning.h"
#include "geometry/parallel.h"
#include "testing/join_lines_model.h"
#include "testing/random_lines.h"

namespace {

using geometry::Coord;
using geometry::KeyedEnds;
using geometry::LineJoinOptions;
using geometry::Segment;
using testing_inputs::LineSeg;

// The first difference of two key sets, or "" when they are the same; points
// by their bits, so that -0 and 0 differ.
std::string Difference(const KeyedEnds& got, const KeyedEnds& expected) {
  if (got.key != expected.key) {
    // Stops at the shorter set. If the shared part agrees, the lengths must differ, and the return
    // after the loop reports them: keys 0 1 1 against 0 1 give "the keys of 3 ends, not 2".
    for (std::size_t e = 0; e < std::min(got.key.size(), expected.key.size()); ++e) {
      if (got.key[e] != expected.key[e]) {
        return "end " + std::to_string(e) + " has key " + std::to_string(got.key[e]) + ", not " +
               std::to_string(expected.key[e]);
      }
    }
    return "the keys of " + std::to_string(got.key.size()) + " ends, not " +
           std::to_string(expected.key.size());
  }
  // Equal sizes are established here before the loop below uses got's count to index expected's
  // points.
  if (got.size() != expected.size() || got.sources != expected.sources) return "the sources";
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (std::bit_cast<std::uint64_t>(got.points[k].x) !=
            std::bit_cast<std::uint64_t>(expected.points[k].x) ||
        std::bit_cast<std::uint64_t>(got.points[k].y) !=
            std::bit_cast<std::uint64_t>(expected.points[k].y)) {
      return "the point of key " + std::to_string(k);
    }
  }
  return "";
}

TEST(EndKeys, MatchesTheModelUnderRandomOptions) {
  // The fixed seed repeats the same draws on each run, so the round in a failure message can be
  // reached again.
  std::mt19937 random(17);
  for (int round = 0; round < 3000; ++round) {
    const testing_inputs::Scale& scale =
        testing_inputs::kScales[random() % std::size(testing_inputs::kScales)];
    LineJoinOptions options;
    // Stays 2 in the exact and tolerance rounds, since RandomLines takes a number of decimals in
    // each case.
    int decimals = 2;
    std::string name = "exact";
    switch (random() % 3) {
      case 0:
        break;
      case 1:
        decimals = static_cast<int>(random() % 16);
        options.decimals = decimals;
        name = "decimals " + std::to_string(decimals);
        break;
      default:
        // The 0.0 is a tolerance that is set but zero, which is a different option state from the
        // exact case, where it is left unset.
        options.tolerance = scale.step * std::array{1.0, 0.5, 1.5, 0.0}[random() % 4];
        name = "tolerance " + std::to_string(*options.tolerance);
        break;
    }
    // The walk's options change no key.
    options.directed = random() % 2 == 0;
    options.splitAtJunctions = random() % 2 == 0;
    const std::vector<Segment> segments = testing_inputs::RandomLines(random, scale, decimals);
    std::vector<std::uint32_t> groups;
    // Otherwise groups stays empty, which stands for ungrouped input. Three values over many
    // segments make groups repeat.
    if (random() % 3 == 0) {
      for (std::size_t s = 0; s < segments.size(); ++s) groups.push_back(random() % 3);
    }
    ASSERT_EQ(Difference(geometry::EndKeys(segments, options, groups),
                         model::EndKeysModel(segments, options, groups)),
              "")
        << "round " << round << ", " << scale.name << ", " << name
        << (groups.empty() ? "" : ", grouped");
  }
}

// Large enough to be keyed on several threads, which must give the keys of
// one: shuffled chains whose ends meet exactly, within a rounding and within a
// tolerance.
TEST(EndKeys, SeveralThreadsGiveTheKeysOfOne) {
  std::mt19937 random(9);
  std::vector<Segment> segments;
  std::vector<std::uint32_t> groups;
  for (int i = 0; i < 150000; ++i) {
    const double x = static_cast<double>(random() % 200), y = static_cast<double>(random() % 200);
    // An end moved by 0.001 is a point of its own when matching is exact, but 5.001 rounds to 5.00
    // at 2 decimals and lies within the tolerance of 0.002. Whole coordinates are 1 apart, so
    // neither option merges neighbouring lattice points.
    const double jitter = random() % 3 == 0 ? 0.001 : 0.0;
    segments.push_back(random() % 2 ? LineSeg(x, y, x + 1 + jitter, y)
                                    : LineSeg(x, y + jitter, x, y + 1));
    groups.push_back(random() % 4 == 0 ? 1 : 0);
  }
  struct Case {
    const char* name;
    LineJoinOptions options;
    bool grouped;
  };
  LineJoinOptions decimals, tolerance;
  decimals.decimals = 2;
  tolerance.tolerance = 0.002;
  const Case cases[] = {
      {"exact", {}, false},
      {"decimals, grouped", decimals, true},
      {"tolerance", tolerance, false},
  };
  for (const Case& c : cases) {
    const std::span<const std::uint32_t> groupsOf =
        c.grouped ? std::span<const std::uint32_t>(groups) : std::span<const std::uint32_t>();
    KeyedEnds one;
    {
      // Lives only in this block, so the one-thread setting ends before the four-thread one below
      // begins.
      const geometry::ScopedThreads threads(1);
      one = geometry::EndKeys(segments, c.options, groupsOf);
    }
    const geometry::ScopedThreads threads(4);
    const geometry::FastPathCounts before = geometry::FastPathsRun();
    const KeyedEnds many = geometry::EndKeys(segments, c.options, groupsOf);
    // The counts add up over the process, hence the difference. An input shrunk until it is keyed
    // on one thread would fail here instead of comparing two identical runs.
    EXPECT_EQ(geometry::FastPathsRun().threadedKeyings - before.threadedKeyings, 1u) << c.name;
    EXPECT_EQ(Difference(many, one), "") << c.name;
    // 150,000 segments have 300,000 ends, but even with exact matching the lattice and its
    // jittered copies offer at most 120,400 points, below the limit of 150,000.
    EXPECT_LT(one.size(), one.key.size() / 2) << c.name << ": the ends meet";
  }
}

TEST(EndKeys, RejectsWhatJoinLinesRejects) {
  const std::vector<Segment> two = {LineSeg(0, 0, 1, 0), LineSeg(1, 0, 2, 0)};
  LineJoinOptions both, tooMany, negative;
  both.decimals = 2;
  both.tolerance = 1;
  tooMany.decimals = 16;
  negative.tolerance = -1;
  const std::vector<std::uint32_t> oneGroup = {0};
  const std::vector<Segment> notFinite = {
      LineSeg(0, std::numeric_limits<double>::quiet_NaN(), 1, 0)};
  struct Case {
    const char* name;
    const std::vector<Segment>& segments;
    LineJoinOptions options;
    // A view, like the reference above: the vectors declared before the cases must outlive them.
    std::span<const std::uint32_t> groups;
    const char* message;
  };
  const Case cases[] = {
      {"decimals and tolerance", two, both, {}, "decimals and tolerance cannot be given together"},
      {"too many decimals", two, tooMany, {}, "decimals must be 0 to 15, not 16"},
      {"a negative tolerance", two, negative, {}, "tolerance must be a finite number >= 0"},
      {"a group short",
       two,
       {},
       oneGroup,
       "groups must hold one group per segment: 1 for 2 segments"},
      {"a NaN", notFinite, {}, {}, "segment 0 has a coordinate that is not finite"},
  };
  for (const Case& c : cases) {
    try {
      geometry::EndKeys(c.segments, c.options, c.groups);
      // Reached only when nothing was thrown. It does not end the test, so the remaining cases
      // still run.
      ADD_FAILURE() << c.name << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
  }
  // No segments is valid input, not an error: the result is simply empty.
  const KeyedEnds none = geometry::EndKeys({});
  EXPECT_TRUE(none.key.empty() && none.points.empty() && none.sources.empty());
}

}  // namespace
