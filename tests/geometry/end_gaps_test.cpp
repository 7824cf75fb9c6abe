#include "geometry/end_gaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/join_lines.h"
#include "testing/random_lines.h"

namespace {

using geometry::Coord;
using geometry::DanglingEnds;
using geometry::FindEndGaps;
using geometry::JoinLines;
using geometry::LineJoinOptions;
using geometry::Segment;
using geometry::ToleranceClosing;
constexpr auto Seg = testing_inputs::LineSeg;

// "line:head" or "line:tail" for each dangling end.
std::vector<std::string> Named(const DanglingEnds& ends) {
  std::vector<std::string> names;
  for (std::size_t e = 0; e < ends.points.size(); ++e) {
    names.push_back(std::to_string(ends.lines[e]) + (ends.tail[e] ? ":tail" : ":head"));
  }
  return names;
}

TEST(EndGaps, WhichEndsDangle) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::vector<std::string> dangling;
    bool directed = false;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one line", {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0)}, {"0:head", "0:tail"}},
      {"a ring has none", {Seg(0, 0, 1, 0), Seg(1, 0, 1, 1), Seg(1, 1, 0, 0)}, {}},
      // The stub meets the line's middle vertex: only its far end dangles.
      {"a line ending on another's vertex",
       {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0), Seg(1, 5, 1, 0)},
       {"0:head", "1:tail", "2:head"}},
      // Two tails that a directed join leaves apart still touch.
      {"-0 is 0", {Seg(1, 0, -0.0, 0), Seg(2, 0, 0, 0)}, {"0:head", "1:head"}, true},
  };
  for (const Case& c : cases) {
    // A junction ends lines that meet there: none of them dangles.
    LineJoinOptions options;
    options.splitAtJunctions = true;
    options.directed = c.directed;
    EXPECT_EQ(Named(FindEndGaps(JoinLines(c.segments, options))), c.dangling) << c.name;
  }
}

TEST(EndGaps, GroupsAreApart) {
  // b's line touches a's end, but joins only its own group: a's tail
  // dangles, its gap is to c, of its group, not to b at 0.
  const std::vector<Segment> segments = {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0), Seg(1.5, 0, 3, 0)};
  const std::vector<std::uint32_t> groups = {0, 1, 0};
  const auto lines = JoinLines(segments, {}, groups);
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::uint32_t> lineGroups = {0, 1, 0};
  const DanglingEnds apart = FindEndGaps(lines, lineGroups);
  EXPECT_EQ(Named(apart),
            (std::vector<std::string>{"0:head", "0:tail", "1:head", "1:tail", "2:head", "2:tail"}));
  ASSERT_FALSE(apart.gaps.empty());
  EXPECT_EQ(apart.lines[apart.gaps[0].from], 0u);
  EXPECT_EQ(apart.lines[apart.gaps[0].to], 2u);
  EXPECT_DOUBLE_EQ(apart.gaps[0].distance, 0.5);
  // b is alone in its group: its ends' only gap is to each other.
  for (const auto& gap : apart.gaps) {
    EXPECT_EQ(apart.lines[gap.from] == 1, apart.lines[gap.to] == 1);
  }
  // Seen as one group, a's tail and b's head touch.
  EXPECT_EQ(Named(FindEndGaps(lines)),
            (std::vector<std::string>{"0:head", "1:tail", "2:head", "2:tail"}));
}

// The nearest other end of each, by brute force; the gaps its pairs, sorted.
std::vector<geometry::EndGap> PlainGaps(const std::vector<Coord>& points) {
  std::vector<geometry::EndGap> gaps;
  for (std::size_t e = 0; e < points.size(); ++e) {
    std::size_t best = e;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t o = 0; o < points.size(); ++o) {
      const double d = std::hypot(points[o].x - points[e].x, points[o].y - points[e].y);
      if (o != e && (best == e || d < bestDistance)) {
        best = o;
        bestDistance = d;
      }
    }
    gaps.push_back({std::min(e, best), std::max(e, best), bestDistance});
  }
  std::sort(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) {
    return std::tie(a.distance, a.from, a.to) < std::tie(b.distance, b.from, b.to);
  });
  gaps.erase(
      std::unique(gaps.begin(), gaps.end(),
                  [](const auto& a, const auto& b) { return a.from == b.from && a.to == b.to; }),
      gaps.end());
  return gaps;
}

// The dangling ends by their definition: an open line's end whose point no
// other vertex has (a closed line's last vertex being its first).
std::vector<std::string> PlainDangling(const geometry::JoinedLines& lines) {
  std::vector<std::string> names;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    if (lines.closed[line]) continue;
    for (const bool tail : {false, true}) {
      const Coord p = lines.points[tail ? lines.offsets[line + 1] - 1 : lines.offsets[line]];
      std::size_t uses = 0;
      for (std::size_t other = 0; other < lines.size(); ++other) {
        const std::size_t end = lines.offsets[other + 1] - (lines.closed[other] ? 1 : 0);
        for (std::size_t v = lines.offsets[other]; v < end; ++v) {
          uses += lines.points[v].x == p.x && lines.points[v].y == p.y;
        }
      }
      if (uses == 1) names.push_back(std::to_string(line) + (tail ? ":tail" : ":head"));
    }
  }
  return names;
}

TEST(EndGaps, DanglingAndNearestEndsAgainstBruteForce) {
  for (const int grid : {0, 1}) {  // 1: whole coordinates, so that distances tie
    std::mt19937_64 random(grid + 1);
    std::uniform_real_distribution<double> coordinate(0, 100);
    std::vector<Segment> segments;
    for (int i = 0; i < 1500; ++i) {
      auto c = [&] { return grid ? std::floor(coordinate(random) / grid) : coordinate(random); };
      segments.push_back(Seg(c(), c(), c(), c()));
    }
    const auto lines = JoinLines(segments);
    const DanglingEnds ends = FindEndGaps(lines);
    ASSERT_GT(ends.points.size(), 100u);
    EXPECT_EQ(Named(ends), PlainDangling(lines)) << grid;
    const auto expected = PlainGaps(ends.points);
    ASSERT_EQ(ends.gaps.size(), expected.size()) << grid;
    for (std::size_t g = 0; g < expected.size(); ++g) {
      EXPECT_EQ(ends.gaps[g].distance, expected[g].distance) << grid << " gap " << g;
      EXPECT_EQ(ends.gaps[g].from, expected[g].from) << grid << " gap " << g;
      EXPECT_EQ(ends.gaps[g].to, expected[g].to) << grid << " gap " << g;
    }
  }
}

TEST(EndGaps, ToleranceClosingJoinsTheGapsBelowAndNoMore) {
  // Three pieces of one road with gaps of 0.3 and 0.5, and one 4 away.
  const std::vector<Segment> segments = {Seg(0, 0, 10, 0), Seg(10.3, 0, 20, 0), Seg(20.5, 0, 30, 0),
                                         Seg(30, 4, 40, 4)};
  const DanglingEnds ends = FindEndGaps(JoinLines(segments));
  // Each end's nearest: the far ends' are their lines' other ends, 10 away.
  ASSERT_EQ(ends.gaps.size(), 5u);
  for (const auto& [g, distance] : {std::pair{0, 0.3}, {1, 0.5}, {2, 4.0}, {3, 10.0}, {4, 10.0}}) {
    EXPECT_NEAR(ends.gaps[g].distance, distance, 1e-12) << g;
  }
  struct Case {
    double below;
    std::size_t lines;
  };
  for (const Case c : {Case{0.1, 4}, Case{0.4, 3}, Case{1, 2}, Case{5, 1}}) {
    LineJoinOptions options;
    options.tolerance = ToleranceClosing(ends.gaps, ends.points, c.below);
    EXPECT_EQ(JoinLines(segments, options).size(), c.lines) << c.below;
  }
  EXPECT_EQ(ToleranceClosing(ends.gaps, ends.points, 0.1), 0);
}

TEST(EndGaps, ToleranceClosingIsTheSmallestThatJoins) {
  // Gaps whose rounded distance may fall either side of the exact one.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(-1e3, 1e3);
  for (int i = 0; i < 300; ++i) {
    const double x = coordinate(random), y = coordinate(random);
    const double dx = coordinate(random) * 1e-4, dy = coordinate(random) * 1e-4;
    const std::vector<Segment> segments = {Seg(x - 1, y, x, y), Seg(x + dx, y + dy, x + 5, y + 5)};
    const DanglingEnds ends = FindEndGaps(JoinLines(segments));
    LineJoinOptions options;
    options.tolerance = ToleranceClosing(ends.gaps, ends.points, 0.2);
    ASSERT_EQ(JoinLines(segments, options).size(), 1u) << i;
    options.tolerance = std::nextafter(*options.tolerance, 0.0);
    ASSERT_EQ(JoinLines(segments, options).size(), 2u) << i;
  }
}

}  // namespace
