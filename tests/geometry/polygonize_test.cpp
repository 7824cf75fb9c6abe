/*
 * Runs geometry::Polygonize on drawn and random segments and checks what comes back: polygons as
 * rings of points, the segments left over as dangles or cut edges, and the group and source
 * numbers. Paths and Square turn short vertex lists into numbered segments, and expected results
 * refer to segments by those numbers. Three of the tests also give the same input to
 * model::PolygonizeModel, and Difference names the first part that is not equal. Two tests read
 * the counters of geometry::FastPathsRun before and after, to show that the quicker ways of
 * locating holes were really taken.
 */
#include "geometry/polygonize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/join_tuning.h"
#include "testing/polygonize_model.h"
#include "testing/random_noded.h"

namespace {

using geometry::Coord;
using geometry::PolygonizeOptions;
using geometry::Polygons;
using geometry::Segment;

// The segments of the paths, each a list of vertices, one after another.
std::vector<Segment> Paths(std::initializer_list<std::vector<Coord>> paths) {
  // A path of n vertices gives n - 1 segments, and the numbering runs on from one path to the
  // next. After a Square (segments 0 to 3) the next path starts at segment 4, which is the number
  // the expected dangles and cut edges use.
  std::vector<Segment> out;
  for (const std::vector<Coord>& path : paths) {
    // Written as i + 1 < size so that an empty path gives nothing; size() - 1 would wrap around to
    // the largest size_t.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) out.push_back({{path[i], path[i + 1]}});
  }
  return out;
}

// Repeats the first corner at the end, so that Paths makes four segments: bottom, right, top and
// left, counter-clockwise. Squares side by side therefore hold their common edge twice, once in
// each direction.
std::vector<Coord> Square(double x0, double y0, double side) {
  return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
}

// The first difference of two results, or "" when they are the same; points
// by their bits.
std::string Difference(const Polygons& got, const Polygons& expected) {
  // The offsets must be compared before the points: equal ring offsets mean equally many vertices,
  // and the loop below relies on that when it indexes expected.points by got's count.
  if (got.polygonOffsets != expected.polygonOffsets) return "the polygons' rings";
  if (got.ringOffsets != expected.ringOffsets) return "the rings' vertices";
  if (got.groups != expected.groups) return "the groups";
  if (got.dangles != expected.dangles) return "the dangles";
  if (got.cutEdges != expected.cutEdges) return "the cut edges";
  if (got.sources != expected.sources) return "the sources";
  for (std::size_t v = 0; v < got.points.size(); ++v) {
    // Comparing bits tells 0.0 from -0.0, which == takes for equal.
    if (std::bit_cast<std::uint64_t>(got.points[v].x) !=
            std::bit_cast<std::uint64_t>(expected.points[v].x) ||
        std::bit_cast<std::uint64_t>(got.points[v].y) !=
            std::bit_cast<std::uint64_t>(expected.points[v].y)) {
      return "the point of vertex " + std::to_string(v);
    }
  }
  return "";
}

// Rings per polygon, in order.
std::vector<std::size_t> RingCounts(const Polygons& polygons) {
  // A polygon's first ring is its shell and the others are its holes. The offsets have one entry
  // more than there are polygons: {0, 2, 3} gives {2, 1}, a shell with one hole and then a plain
  // shell.
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    out.push_back(polygons.polygonOffsets[p + 1] - polygons.polygonOffsets[p]);
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<Segment> segments;
  std::vector<std::size_t> rings;  // per polygon
  // Segment numbers in ascending order; the vectors are compared whole, so order counts.
  std::vector<std::size_t> dangles, cutEdges;
  // Either empty, for no grouping, or one number for each segment; another length is refused, as
  // RefusesBadInput shows.
  std::vector<std::uint32_t> groups = {};
  // Given as {decimals, tolerance}, at most one of them set: {{}, 0.01} is a tolerance and {2, {}}
  // two decimals.
  PolygonizeOptions options = {};
};

TEST(Polygonize, FacesDanglesAndCutEdges) {
  // A hole's outline also bounds a face of its own, so the square with a hole expects {2, 1} and
  // not {2}. In the tolerance cases the open end (0.001, 0.001) lies about 0.0014 from (0, 0):
  // within 0.01 the ring closes, but at 0.0001 all four segments become dangles. With two
  // decimals, 0.004 and -0.004 both round to zero and the ring closes as well.
  const std::vector<Case> cases = {
      {"square", Paths({Square(0, 0, 1)}), {1}, {}, {}},
      {"two squares sharing an edge", Paths({Square(0, 0, 1), Square(1, 0, 1)}), {1, 1}, {}, {}},
      {"square with a hole", Paths({Square(0, 0, 3), Square(1, 1, 1)}), {2, 1}, {}, {}},
      {"holes in holes",
       Paths({Square(0, 0, 5), Square(1, 1, 3), Square(2, 2, 1)}),
       {2, 2, 1},
       {},
       {}},
      {"hole touching its shell at a vertex",
       Paths({Square(0, 0, 4), {{0, 0}, {2, 1}, {1, 2}, {0, 0}}}),
       {2, 1},
       {},
       {}},
      {"shells touching at a vertex",
       Paths({{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {-1, 0}, {-1, -1}, {0, 0}}}),
       {1, 1},
       {},
       {}},
      {"two holes touching at a vertex",
       Paths({Square(0, 0, 6), {{2, 2}, {3, 2}, {3, 3}, {2, 2}}, {{2, 2}, {1, 2}, {1, 1}, {2, 2}}}),
       {3, 1, 1},
       {},
       {}},
      // Segment 4 and 5 a tail, 6 on its own; 5 is a dangle only once 4 is gone.
      {"dangles",
       Paths({Square(0, 0, 1), {{1, 1}, {2, 2}, {3, 2}}, {{5, 5}, {6, 6}}}),
       {1},
       {4, 5, 6},
       {}},
      {"tree", Paths({{{0, 0}, {1, 0}, {2, 0}}, {{1, 0}, {1, 1}}}), {}, {0, 1, 2}, {}},
      {"cut edge between two squares",
       Paths({Square(0, 0, 1), {{1, 0}, {3, 0}}, Square(3, 0, 1)}),
       {1, 1},
       {},
       {4}},
      {"island joined to its lake by a cut edge",
       Paths({Square(0, 0, 4), {{0, 0}, {1, 1}}, Square(1, 1, 2)}),
       {2, 1},
       {},
       {4}},
      {"repeated and zero-length segments",
       [] {
         std::vector<Segment> s = Paths({Square(0, 0, 1)});
         // Segment 4 is segment 0 again, drawn backwards, and segment 5 has no length. Neither may
         // add a face or be reported as a dangle or a cut edge.
         s.push_back({{Coord{1, 0}, Coord{0, 0}}});
         s.push_back({{Coord{1, 1}, Coord{1, 1}}});
         return s;
       }(),
       {1},
       {},
       {}},
      {"groups apart: no hole across groups",
       Paths({Square(0, 0, 3), Square(1, 1, 1)}),
       {1, 1},
       {},
       {},
       {7, 7, 7, 7, 2, 2, 2, 2}},
      {"ends within the tolerance",
       Paths({{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.001, 0.001}}}),
       {1},
       {},
       {},
       {},
       {{}, 0.01}},
      {"ends apart beyond the tolerance",
       Paths({{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.001, 0.001}}}),
       {},
       {0, 1, 2, 3},
       {},
       {},
       {{}, 0.0001}},
      {"ends on one decimals' point",
       Paths({{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.004, -0.004}}}),
       {1},
       {},
       {},
       {},
       {2, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Polygons got = geometry::Polygonize(c.segments, c.options, c.groups);
    EXPECT_EQ(RingCounts(got), c.rings);
    EXPECT_EQ(got.dangles, c.dangles);
    EXPECT_EQ(got.cutEdges, c.cutEdges);
    // The model also covers what the table does not list: points, groups, sources and ring
    // offsets.
    EXPECT_EQ(Difference(got, model::PolygonizeModel(c.segments, c.options, c.groups)), "");
  }
}

TEST(Polygonize, WritesShellsCounterClockwiseAndHolesClockwiseFromTheEarliestEnd) {
  // The square drawn clockwise from (1, 1), the hole counter-clockwise from
  // (2, 1): both are turned and start where their first segment starts.
  const std::vector<Segment> segments = Paths(
      {{{1, 1}, {1, 4}, {4, 4}, {4, 1}, {1, 1}}, {{2, 1.5}, {3, 1.5}, {3, 3}, {2, 3}, {2, 1.5}}});
  const Polygons got = geometry::Polygonize(segments);
  // The second polygon is the face inside the hole, so there are three rings although only two
  // outlines were drawn.
  ASSERT_EQ(RingCounts(got), (std::vector<std::size_t>{2, 1}));
  const std::vector<Coord> shell = {{1, 1}, {4, 1}, {4, 4}, {1, 4}, {1, 1}};
  const std::vector<Coord> hole = {{2, 1.5}, {2, 3}, {3, 3}, {3, 1.5}, {2, 1.5}};
  // Each ring repeats its first vertex at its end, hence five vertices for four corners. The loop
  // below checks vertices 0 to 4, the shell, and 5 to 9, the hole.
  ASSERT_EQ(got.ringOffsets, (std::vector<std::size_t>{0, 5, 10, 15}));
  for (std::size_t v = 0; v < 5; ++v) {
    EXPECT_EQ(got.points[v].x, shell[v].x);
    EXPECT_EQ(got.points[v].y, shell[v].y);
    EXPECT_EQ(got.points[5 + v].x, hole[v].x);
    EXPECT_EQ(got.points[5 + v].y, hole[v].y);
  }
  // A source counts segment ends, two to a segment: end e of segment s is 2 * s + e, so segment
  // 4's first end is 8.
  EXPECT_EQ(got.sources[0], 0u);  // segment 0's first end
  EXPECT_EQ(got.sources[5], 8u);  // segment 4's first end
}

TEST(Polygonize, OrdersGroupsByTheirFirstSegment) {
  std::vector<Segment> segments = Paths({Square(0, 0, 1), Square(5, 5, 1)});
  const std::vector<std::uint32_t> groups = {9, 9, 9, 9, 3, 3, 3, 3};
  // The squares change places while the groups stay as they are, so the square at (5, 5) comes
  // first and gets group 9. Output sorted by group number would give {3, 9}, and output sorted by
  // position would start at x = 0; both would fail below.
  std::vector<Segment> swapped(segments.begin() + 4, segments.end());
  swapped.insert(swapped.end(), segments.begin(), segments.begin() + 4);
  const Polygons got = geometry::Polygonize(swapped, {}, groups);
  EXPECT_EQ(got.groups, (std::vector<std::uint32_t>{9, 3}));
  EXPECT_EQ(got.points[0].x, 5);
}

TEST(Polygonize, RefusesBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Segment> square = Paths({Square(0, 0, 1)});
  struct Bad {
    const char* name;
    std::vector<Segment> segments;
    PolygonizeOptions options;
    std::vector<std::uint32_t> groups;
  };
  // The options that are wrong are paired with a good square, so that nothing else in the input
  // can cause the exception. The last case gives two groups for four segments.
  const std::vector<Bad> cases = {
      {"a coordinate not finite", Paths({{{0, 0}, {nan, 1}}}), {}, {}},
      {"decimals out of range", square, {16, {}}, {}},
      {"decimals and tolerance", square, {2, 0.1}, {}},
      {"a negative tolerance", square, {{}, -1.0}, {}},
      {"groups of the wrong size", square, {}, {1, 2}},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(geometry::Polygonize(c.segments, c.options, c.groups), std::invalid_argument);
  }
}

// Many islands in shells of many vertices, where the holes are located
// through the shells' bands of height: a round lake, and a comb whose tall
// teeth would fill every band (so its bands are not made). Islands alternate
// with and without an island of their own.
TEST(Polygonize, LocatesManyIslandsInShellsOfManyVertices) {
  auto islands = [](std::vector<Segment>& segments, const std::vector<Coord>& corners,
                    double side) {
    // Starts without an inner square, so an even number of corners gives exactly half as many
    // inner ones: 18 for 36 corners and 10 for 20.
    bool inner = false;
    for (const Coord& c : corners) {
      const std::vector<Segment> island =
          inner ? Paths({Square(c.x, c.y, side), Square(c.x + side / 4, c.y + side / 4, side / 2)})
                : Paths({Square(c.x, c.y, side)});
      segments.insert(segments.end(), island.begin(), island.end());
      inner = !inner;
    }
  };
  std::vector<Segment> lake;
  {
    std::vector<Coord> round;
    for (int i = 0; i <= 128; ++i) {
      // The i % 128 gives the last vertex the same angle as the first, so the ring closes on equal
      // bits. The sine of a full turn computed in doubles is not quite 0 and would leave the
      // outline open.
      const double t = 2 * 3.141592653589793 * (i % 128) / 128;
      round.push_back({100 * std::cos(t), 100 * std::sin(t)});
    }
    lake = Paths({round});
    std::vector<Coord> corners;
    // Six values each way, -50 to 50, so 36 islands. The outermost corner, (58, 58), is about 82
    // from the centre and stays well inside the radius of 100.
    for (double x = -50; x <= 50; x += 20) {
      for (double y = -50; y <= 50; y += 20) corners.push_back({x, y});
    }
    islands(lake, corners, 8);
  }
  std::vector<Segment> comb;
  {
    constexpr int kTeeth = 20;
    // Tooth i spans x from 20 * i to 20 * i + 10, so the last of the 20 teeth ends at 390.
    const double width = 20 * kTeeth - 10;
    std::vector<Coord> outline = {{0, 0}, {width, 0}};
    std::vector<Coord> corners;
    for (int i = kTeeth - 1; i >= 0; --i) {
      outline.push_back({20.0 * i + 10, 200});
      outline.push_back({20.0 * i, 200});
      // Between two teeth the outline drops to y = 10. Tooth 0 has no gap on its left and runs
      // down to (0, 0) instead.
      if (i > 0) {
        outline.push_back({20.0 * i, 10});
        outline.push_back({20.0 * i - 10, 10});
      }
      // The island is 4 wide and starts 3 into a tooth that is 10 wide, so it touches neither
      // side.
      corners.push_back({20.0 * i + 3, 100});
    }
    outline.push_back({0, 0});
    comb = Paths({outline});
    islands(comb, corners, 4);
  }
  struct Lake {
    const char* name;
    std::vector<Segment> segments;
    // Each island is a hole in the lake and a polygon itself, and so is each inner square in its
    // island. That makes 1 + 36 + 18 polygons with 36 + 18 holes for the round lake.
    std::size_t islands, polygons, holes;
    bool banded;
  };
  const std::vector<Lake> cases = {
      {"a round lake", lake, 36, 1 + 36 + 18, 36 + 18, true},
      {"a comb of tall teeth", comb, 20, 1 + 20 + 10, 20 + 10, false},
  };
  for (const Lake& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on over the whole process, so only its growth across this one call can be
    // checked.
    const std::size_t before = geometry::FastPathsRun().bandedRings;
    const Polygons got = geometry::Polygonize(c.segments);
    EXPECT_EQ(got.size(), c.polygons);
    // The rings number ringOffsets.size() - 1, and taking away one shell for each polygon leaves
    // the holes.
    EXPECT_EQ(got.ringOffsets.size() - 1 - got.size(), c.holes);
    EXPECT_EQ(RingCounts(got)[0], 1 + c.islands);  // the lake and its islands' outlines
    EXPECT_EQ(geometry::FastPathsRun().bandedRings - before, c.banded ? 1u : 0u);
    EXPECT_EQ(Difference(got, model::PolygonizeModel(c.segments, {})), "");
  }
}

// Each end moved by less than the matching joins, so that the lattice's
// points still match.
void Jitter(std::mt19937& random, std::vector<Segment>& segments, double by) {
  std::uniform_real_distribution<double> move(-by, by);
  for (Segment& s : segments) {
    // Each end moves separately, so two copies of one lattice point can end up as far as 2 * by
    // apart in x and again in y.
    for (Coord& p : s.pts) {
      p.x += move(random);
      p.y += move(random);
    }
  }
}

TEST(Polygonize, MatchesTheModelOnRandomNodedInputs) {
  // A fixed seed, so that the round number in a failure message leads back to the same input.
  std::mt19937 random(29);
  const std::size_t searchesBefore = geometry::FastPathsRun().indexedHoles;
  std::size_t polygons = 0, holes = 0, dangles = 0, cutEdges = 0;
  for (int round = 0; round < 1500; ++round) {
    testing_inputs::NodedShape shape;
    shape.columns = 1 + static_cast<int>(random() % 6);
    shape.rows = 1 + static_cast<int>(random() % 6);
    shape.keep = std::array{0.5, 0.7, 0.9, 1.0}[random() % 4];
    shape.diagonals = std::array{0.0, 0.2, 0.5}[random() % 3];
    shape.islands = std::array{0.0, 0.3, 0.6}[random() % 3];
    shape.repeats = random() % 4 == 0;
    PolygonizeOptions options;
    double jitter = 0;
    std::string name;
    // Cases 0 to 2 take a fifth of the rounds each; the default takes the other two fifths and
    // keeps the shape's own base and step.
    switch (random() % 5) {
      case 0:
        // Near five million, neighbouring doubles are about 1e-9 apart, and neither 0.37 nor 0.01
        // is exact in binary, so matching here depends on equal bits.
        shape.base = 5000000.37;
        shape.step = 0.01;
        name = "exact, far out";
        break;
      case 1:
        // Every lattice point on the grid of tenths, far from its edges.
        options.decimals = 1;
        shape.step = 4;
        jitter = 0.02;
        name = "decimals";
        break;
      case 2:
        // A point's copies stay within 0.043 of each other, distinct points
        // 0.125 - 0.043 apart.
        options.tolerance = 0.05;
        jitter = 0.015;
        name = "tolerance";
        break;
      default:
        name = "exact";
        break;
    }
    std::vector<Segment> segments = testing_inputs::RandomNoded(random, shape);
    if (jitter > 0) Jitter(random, segments, jitter);
    std::vector<std::uint32_t> groups;
    if (random() % 4 == 0) {
      // Groups are drawn segment by segment, so the edges around one face often fall into
      // different groups and cannot close it.
      for (std::size_t s = 0; s < segments.size(); ++s) groups.push_back(random() % 3);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + name);
    const Polygons got = geometry::Polygonize(segments, options, groups);
    // Stops at the first round that differs, whose number and kind the trace gives.
    ASSERT_EQ(Difference(got, model::PolygonizeModel(segments, options, groups)), "");
    polygons += got.size();
    holes += got.ringOffsets.size() - 1 - got.size();
    dangles += got.dangles.size();
    cutEdges += got.cutEdges.size();
  }
  // The inputs reached every kind of result, and outlines were located
  // through the shells' index.
  EXPECT_GT(polygons, 1000u);
  EXPECT_GT(holes, 20u);
  EXPECT_GT(dangles, 100u);
  EXPECT_GT(cutEdges, 20u);
  EXPECT_GT(geometry::FastPathsRun().indexedHoles, searchesBefore);
}

}  // namespace
