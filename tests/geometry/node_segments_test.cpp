/*
 * Compares NodeSegments with hand-written tables and with model::NodeSegmentsModel, bit for bit,
 * on crafted and seeded random inputs. Nearly all inputs go through ExpectLikeTheModel, which runs
 * both implementations with the same options and groups and then looks for planarity faults.
 * Counters read before and after a run show that the sweep and the snapping did the work, since
 * equal results alone would not tell which path gave them. The last test calls the sweep,
 * NearPoints and SnapToHotPixels directly and bounds the tests they count, not the time they take.
 */
#include "geometry/node_segments.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/detail/hot_pixels.h"
#include "geometry/detail/near_points.h"
#include "geometry/detail/segment_sweep.h"
#include "testing/node_segments_model.h"
#include "testing/random_lines.h"

namespace {

using geometry::Coord;
using geometry::NodedSegments;
using geometry::NodeOptions;
using geometry::NodeSegments;
using geometry::Segment;
using testing_inputs::LineSeg;

// Stands in endSources for an end that is no input end, such as a computed crossing.
constexpr std::size_t kNew = NodedSegments::kNewPoint;

std::string Describe(const NodedSegments& n) {
  std::ostringstream out;
  // 17 significant digits tell any two doubles apart; with the default of 6, coordinates one
  // rounding step apart would print alike in a failure message.
  out.precision(17);
  for (std::size_t i = 0; i < n.size(); ++i) {
    const Segment& s = n.segments[i];
    out << "(" << s.pts[0].x << " " << s.pts[0].y << ")-(" << s.pts[1].x << " " << s.pts[1].y
        << ") origin " << n.origins[i] << " ends " << static_cast<std::int64_t>(n.endSources[2 * i])
        << "," << static_cast<std::int64_t>(n.endSources[2 * i + 1]) << " from";
    // The sources of all segments lie in one flat list, and segment i owns the entries from
    // sourceOffsets[i] up to sourceOffsets[i + 1]. Source sets {0}, {0, 1}, {1} have the offsets
    // 0, 1, 3, 4, one more than there are segments.
    for (std::size_t k = n.sourceOffsets[i]; k < n.sourceOffsets[i + 1]; ++k)
      out << " " << n.sources[k];
    out << "\n";
  }
  return out.str();
}

// Writes the input as LineSeg calls, so that a failing random input can be pasted into a table of
// cases.
std::string DescribeInput(const std::vector<Segment>& segments) {
  std::ostringstream out;
  out.precision(17);
  for (const Segment& s : segments) {
    out << "LineSeg(" << s.pts[0].x << ", " << s.pts[0].y << ", " << s.pts[1].x << ", "
        << s.pts[1].y << "),\n";
  }
  return out.str();
}

// Order and direction count: the same pieces listed in another order, or one of them reversed, are
// a difference.
bool Same(const NodedSegments& a, const NodedSegments& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int e = 0; e < 2; ++e) {
      const Coord p = a.segments[i].pts[e], q = b.segments[i].pts[e];
      // The bits are compared because == takes -0.0 and 0.0 as equal, which would hide a
      // difference in a zero's sign.
      if (std::bit_cast<std::uint64_t>(p.x) != std::bit_cast<std::uint64_t>(q.x) ||
          std::bit_cast<std::uint64_t>(p.y) != std::bit_cast<std::uint64_t>(q.y)) {
        return false;
      }
    }
  }
  return a.origins == b.origins && a.endSources == b.endSources &&
         a.sourceOffsets == b.sourceOffsets && a.sources == b.sources;
}

// Left out, decimals and tolerance stay unset. Setting both is an error, as
// RejectsBadInputAndOptions checks, so callers give one at most.
NodeOptions Options(bool crossings, std::optional<int> decimals = {},
                    std::optional<double> tolerance = {}) {
  NodeOptions o;
  o.crossings = crossings;
  o.decimals = decimals;
  o.tolerance = tolerance;
  return o;
}

// Checks the noding against its model and the planarity of the result.
void ExpectLikeTheModel(const std::vector<Segment>& input, const NodeOptions& options,
                        const std::vector<std::uint32_t>& groups = {}) {
  const NodedSegments fast = NodeSegments(input, options, groups);
  const NodedSegments plain = model::NodeSegmentsModel(input, options, groups);
  // A fatal failure returns from this helper only: the planarity check is skipped, but the
  // caller's loop goes on to its next input. The callers' SCOPED_TRACE is what tells which input
  // failed.
  ASSERT_TRUE(Same(fast, plain)) << "input:\n"
                                 << DescribeInput(input) << "fast:\n"
                                 << Describe(fast) << "model:\n"
                                 << Describe(plain);
  // Exact or on a grid, the result of a noding is planar; a tolerance bends
  // segments to near vertices, which may make crossings that it leaves
  // unless asked to node them.
  ASSERT_EQ(model::PlanarityFault(fast, !options.crossings, groups), "")
      << DescribeInput(input) << Describe(fast);
}

struct Expected {
  Segment segment;
  // The input segment that gives the piece its direction. In this table it is also the first of
  // the piece's sources.
  std::size_t origin;
  // End e of input segment s has the number 2 * s + e, so segment 1 has the ends 2 and 3. Where
  // several input ends share a point, the lowest number stands for it: the input point at (1, 0)
  // is both end 2 and end 3, and pieces ending there say 2.
  std::size_t from, to;
  std::vector<std::size_t> sources;
};

struct Case {
  const char* name;
  std::vector<Segment> input;
  NodeOptions options;
  std::vector<Expected> expected;
};

TEST(NodeSegments, SplitsAsTheContractSays) {
  // Pieces come in the order of their input segments and, within one, from its start to its end.
  // In the bending case the line from (0, 0) to (10, 1) has y = 0.5 at x = 5, the lower edge of
  // the cell around (5, 1), which belongs to that cell, so the line goes through (5, 1). In the
  // tolerance case (2, 0.05) is 0.05 from the line and bends it, while (3, 0.2) is farther off
  // than 0.1 and does not.
  const std::vector<Case> cases = {
      {"an end on an interior splits it, and keeps its direction",
       {LineSeg(4, 0, 0, 0), LineSeg(2, 0, 2, 3)},
       {},
       {{LineSeg(4, 0, 2, 0), 0, 0, 2, {0}},
        {LineSeg(2, 0, 0, 0), 0, 2, 1, {0}},
        {LineSeg(2, 0, 2, 3), 1, 2, 3, {1}}}},
      {"crossings stay unless asked",
       {LineSeg(0, 0, 2, 2), LineSeg(0, 2, 2, 0)},
       {},
       {{LineSeg(0, 0, 2, 2), 0, 0, 1, {0}}, {LineSeg(0, 2, 2, 0), 1, 2, 3, {1}}}},
      {"a crossing is one new point",
       {LineSeg(0, 0, 2, 2), LineSeg(0, 2, 2, 0)},
       Options(true),
       {{LineSeg(0, 0, 1, 1), 0, 0, kNew, {0}},
        {LineSeg(1, 1, 2, 2), 0, kNew, 1, {0}},
        {LineSeg(0, 2, 1, 1), 1, 2, kNew, {1}},
        {LineSeg(1, 1, 2, 0), 1, kNew, 3, {1}}}},
      {"an overlap is given once, by its first segment",
       {LineSeg(0, 0, 4, 0), LineSeg(6, 0, 2, 0)},
       {},
       {{LineSeg(0, 0, 2, 0), 0, 0, 3, {0}},
        {LineSeg(2, 0, 4, 0), 0, 3, 1, {0, 1}},
        {LineSeg(6, 0, 4, 0), 1, 2, 1, {1}}}},
      {"a point splits but is left out",
       {LineSeg(0, 0, 4, 0), LineSeg(1, 0, 1, 0), LineSeg(5, 5, 5, 5)},
       {},
       {{LineSeg(0, 0, 1, 0), 0, 0, 2, {0}}, {LineSeg(1, 0, 4, 0), 0, 2, 1, {0}}}},
      {"duplicates and reversed duplicates are one",
       {LineSeg(0, 0, 1, 1), LineSeg(1, 1, 0, 0), LineSeg(0, 0, 1, 1)},
       {},
       {{LineSeg(0, 0, 1, 1), 0, 0, 1, {0, 1, 2}}}},
      {"ends meet on the decimals grid",
       {LineSeg(0, 0, 4, 0), LineSeg(2.001, 0.004, 2, 3)},
       Options(false, 2),
       {{LineSeg(0, 0, 2, 0), 0, 0, 2, {0}},
        {LineSeg(2, 0, 4, 0), 0, 2, 1, {0}},
        {LineSeg(2, 0, 2, 3), 1, 2, 3, {1}}}},
      // (0.75, 0.25) is on two cells' edges: it goes to the cell that holds
      // it, the upper one on each axis.
      {"a crossing snaps to the decimals grid",
       {LineSeg(0, 0, 3, 1), LineSeg(0, 1, 1, 0)},
       Options(true, 1),
       {{LineSeg(0, 0, 0.8, 0.3), 0, 0, kNew, {0}},
        {LineSeg(0.8, 0.3, 3, 1), 0, kNew, 1, {0}},
        {LineSeg(0, 1, 0.8, 0.3), 1, 2, kNew, {1}},
        {LineSeg(0.8, 0.3, 1, 0), 1, kNew, 3, {1}}}},
      {"a segment bends through a vertex whose cell it passes",
       {LineSeg(0, 0, 10, 1), LineSeg(5, 1, 5, 3)},
       Options(true, 0),
       {{LineSeg(0, 0, 5, 1), 0, 0, 2, {0}},
        {LineSeg(5, 1, 10, 1), 0, 2, 1, {0}},
        {LineSeg(5, 1, 5, 3), 1, 2, 3, {1}}}},
      {"a vertex within the tolerance bends a segment through it",
       {LineSeg(0, 0, 4, 0), LineSeg(2, 0.05, 2, 3), LineSeg(3, 0.2, 3, 3)},
       Options(false, {}, 0.1),
       {{LineSeg(0, 0, 2, 0.05), 0, 0, 2, {0}},
        {LineSeg(2, 0.05, 4, 0), 0, 2, 1, {0}},
        {LineSeg(2, 0.05, 2, 3), 1, 2, 3, {1}},
        {LineSeg(3, 0.2, 3, 3), 2, 4, 5, {2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NodedSegments got = NodeSegments(c.input, c.options);
    NodedSegments want;
    // The leading 0 is there even for a result without segments; without it no offsets would
    // match.
    want.sourceOffsets.push_back(0);
    for (const Expected& e : c.expected) {
      want.segments.push_back(e.segment);
      want.origins.push_back(e.origin);
      want.endSources.push_back(e.from);
      want.endSources.push_back(e.to);
      want.sources.insert(want.sources.end(), e.sources.begin(), e.sources.end());
      // Pushed after the sources were added, so it ends this piece's range and starts the next
      // one's.
      want.sourceOffsets.push_back(want.sources.size());
    }
    EXPECT_TRUE(Same(got, want)) << "got:\n" << Describe(got) << "want:\n" << Describe(want);
    // Running the table through the model too holds the model to the hand-written results, not
    // only the fast code.
    ExpectLikeTheModel(c.input, c.options);
  }
}

TEST(NodeSegments, GroupsAreNodedApart) {
  const std::vector<Segment> input = {LineSeg(0, 0, 2, 2), LineSeg(0, 2, 2, 0), LineSeg(1, 0, 1, 3),
                                      LineSeg(0, 1, 3, 1)};
  // The labels need not start at 0, be consecutive or come sorted; only their equality groups
  // segments.
  const std::vector<std::uint32_t> groups = {7, 3, 7, 3};
  const NodedSegments got = NodeSegments(input, Options(true), groups);
  // 0 and 2 cross at (1, 1), 1 and 3 at (1, 1) too; across groups nothing.
  EXPECT_EQ(got.size(), 8u) << Describe(got);
  ExpectLikeTheModel(input, Options(true), groups);
  // In one group all four segments meet at (1, 1), and each is cut there once, not once for each
  // segment it meets: 4 * 2 = 8 pieces.
  const std::vector<std::uint32_t> one = {0, 0, 0, 0};
  EXPECT_EQ(NodeSegments(input, Options(true), one).size(), 8u);  // four through one point
}

TEST(NodeSegments, RejectsBadInputAndOptions) {
  const std::vector<Segment> good = {LineSeg(0, 0, 1, 1)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(NodeSegments(std::vector{LineSeg(0, nan, 1, 1)}), std::invalid_argument);
  EXPECT_THROW(NodeSegments(std::vector{LineSeg(0, 0, inf, 1)}), std::invalid_argument);
  // Decimals and a tolerance exclude each other, though either alone is accepted.
  EXPECT_THROW(NodeSegments(good, Options(false, 2, 0.5)), std::invalid_argument);
  EXPECT_THROW(NodeSegments(good, Options(false, 16)), std::invalid_argument);
  EXPECT_THROW(NodeSegments(good, Options(false, {}, -1.0)), std::invalid_argument);
  // Groups, when given, need one label per segment; here two labels meet one segment.
  EXPECT_THROW(NodeSegments(good, {}, std::vector<std::uint32_t>{1, 2}), std::invalid_argument);
  // An empty input is no error and gives an empty result.
  EXPECT_EQ(NodeSegments(std::vector<Segment>{}).size(), 0u);
}

// Crafted inputs where noding is hard: many lines through one point, near
// parallel and near degenerate pairs, overlaps along one line, T-junctions on
// a lattice, at scales from subnormal to huge.
std::vector<std::pair<std::string, std::vector<Segment>>> CraftedInputs() {
  std::vector<std::pair<std::string, std::vector<Segment>>> inputs;
  {
    std::vector<Segment> star;  // through (0.1, 0.3), which no end is
    for (int k = 0; k < 12; ++k) {
      // Half a turn is enough, since a segment reaches to both sides of the centre; a full turn
      // would give each line twice.
      const double a = std::numbers::pi * k / 12;
      star.push_back(
          LineSeg(0.1 + std::cos(a), 0.3 + std::sin(a), 0.1 - std::cos(a), 0.3 - std::sin(a)));
    }
    inputs.emplace_back("lines through one point", star);
  }
  {
    std::vector<Segment> lattice;  // lines through one lattice point, exact
    for (int k = -3; k <= 3; ++k) lattice.push_back(LineSeg(-3, -k, 3, k));
    lattice.push_back(LineSeg(0, -3, 0, 3));
    inputs.emplace_back("lattice lines through the origin", lattice);
  }
  // 1 + 1e-15 rounds to 1 + 5 * 2^-52, about 1.11e-15 above 1, so the second line is not quite
  // parallel to the first. The third starts one smallest subnormal above the first and shares its
  // other end.
  inputs.emplace_back(
      "near parallel",
      std::vector{LineSeg(0, 0, 10, 1), LineSeg(0, 1e-15, 10, 1 + 1e-15),
                  LineSeg(0, std::nextafter(0.0, 1.0), 10, 1), LineSeg(0, 1, 10, 0)});
  // Products of such lengths underflow: 1e-300 * 1e-300 is 0 in doubles, so a plain cross product
  // cannot tell the sides of a line. The last two segments cross at one third and two thirds of
  // the smallest subnormal, a point that no doubles hold.
  inputs.emplace_back(
      "near degenerate",
      std::vector{LineSeg(0, 0, 1e-300, 1e-300), LineSeg(0, 1e-300, 1e-300, 0),
                  LineSeg(0, 0, 0x1p-1074, 0x1p-1073), LineSeg(0x1p-1074, 0, 0, 0x1p-1074)});
  // The first four lie on y = x / 2, the fourth of them reversed. The vertical meets them at (4,
  // 2), an end of the third, and the horizontal at (6, 3), an end of the first, so crossings fall
  // on ends of overlapping segments.
  inputs.emplace_back("overlaps on one line",
                      std::vector{LineSeg(0, 0, 6, 3), LineSeg(2, 1, 10, 5), LineSeg(4, 2, 8, 4),
                                  LineSeg(10, 5, 0, 0), LineSeg(4, 0, 4, 4), LineSeg(0, 3, 8, 3)});
  {
    std::vector<Segment> grid;
    for (int k = 0; k <= 4; ++k) {
      grid.push_back(LineSeg(0, k, 4, k));
      grid.push_back(LineSeg(k, 0, k, 4));
      // For odd k the short segment stands on the bottom line between two lattice points; for even
      // k it lies on a vertical of the lattice and is an overlap as well.
      grid.push_back(LineSeg(0.5 * k, 0, 0.5 * k, 0.5));  // T-junctions from below
    }
    inputs.emplace_back("a lattice with T-junctions", grid);
  }
  // The difference of two such coordinates overflows: 1e308 - -1e308 is infinity in doubles,
  // though both ends are finite and valid.
  inputs.emplace_back(
      "huge",
      std::vector{LineSeg(-1e308, -1e308, 1e308, 1e308), LineSeg(-1e308, 1e308, 1e308, -1e308),
                  LineSeg(1e307, -1e308, 1e307, 1e308), LineSeg(-1e308, 3e307, 1e308, 1e307)});
  inputs.emplace_back("tiny",
                      std::vector{LineSeg(0, 0, 3e-310, 1e-310), LineSeg(0, 1e-310, 1e-310, 0),
                                  LineSeg(1e-311, 0, 1e-311, 3e-310)});
  // Near 5000000 neighbouring doubles are 2^-30 apart, about 9.3e-10, so crossings round visibly
  // and the tolerance of 1e-9 used below is hardly more than one such step.
  inputs.emplace_back("utm", std::vector{LineSeg(5000000.37, 3000000.11, 5000010.37, 3000003.11),
                                         LineSeg(5000000.37, 3000003.11, 5000010.37, 3000000.11),
                                         LineSeg(5000003.37, 3000000.0, 5000003.37, 3000005.0),
                                         LineSeg(5000000.0, 3000001.0, 5000011.0, 3000002.5)});
  return inputs;
}

TEST(NodeSegments, MatchesTheModelOnCraftedInputs) {
  // The counters go on counting from earlier tests in the same process, so only their growth from
  // here on says something about this one.
  const std::size_t sweepsBefore = geometry::detail::ProcessSweepCount().load();
  const std::size_t snapsBefore = geometry::detail::ProcessSnapCount().load();
  for (const auto& [name, input] : CraftedInputs()) {
    for (const NodeOptions& options :
         {Options(false), Options(true), Options(true, 0), Options(true, 3), Options(false, 1),
          Options(true, {}, 1e-9), Options(false, {}, 0.3)}) {
      // An unset option prints as -1. std::to_string gives six decimals, so the tolerance 1e-9
      // shows as 0.000000.
      SCOPED_TRACE(name + " crossings " + std::to_string(options.crossings) + " decimals " +
                   std::to_string(options.decimals.value_or(-1)) + " tolerance " +
                   std::to_string(options.tolerance.value_or(-1)));
      ExpectLikeTheModel(input, options);
    }
  }
  // The result came from the sweep, not from a path that tests every pair,
  // and the decimals' crossings from snapping.
  EXPECT_GT(geometry::detail::ProcessSweepCount().load(), sweepsBefore);
  EXPECT_GT(geometry::detail::ProcessSnapCount().load(), snapsBefore);
}

// Snap rounding on inputs that keep rounds busy: lines crossing everywhere
// between a few grid points, so that crossings round onto each other and
// onto segments passing by. One pass must leave nothing for the check after
// it to node, and the model must agree.
TEST(NodeSegments, SnapRoundingIsOnePass) {
  // A fixed seed repeats the same inputs in each run, so a failing trial can be run again.
  std::mt19937 random(1870);
  const std::size_t snapsBefore = geometry::detail::ProcessSnapCount().load();
  const std::size_t leftoversBefore = geometry::detail::ProcessSnapLeftovers().load();
  struct Grid {
    const char* name;
    double base;
    int decimals;
  };
  // Each base is itself a multiple of its grid's step, so the ends below are grid points up to
  // rounding.
  for (const Grid& grid : {Grid{"unit", 0.0, 0}, Grid{"cents", 0.0, 2}, Grid{"utm", 5000000.37, 2},
                           Grid{"lonlat", 13.4050123, 7}}) {
    const double step = std::pow(10.0, -grid.decimals);
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<Segment> input;
      // Seven values per axis, from base to base + 6 steps, give 49 grid points for the 60 ends of
      // a trial. Shared ends, overlaps and segments shrunk to a point are therefore common.
      auto at = [&] { return grid.base + step * static_cast<double>(random() % 7); };
      for (int k = 0; k < 30; ++k) input.push_back(LineSeg(at(), at(), at(), at()));
      SCOPED_TRACE(std::string(grid.name) + " trial " + std::to_string(trial));
      ExpectLikeTheModel(input, Options(true, grid.decimals));
    }
  }
  // Details far finer than the grid beside it: near-parallel lines that
  // cross inside one cell, and a star of lines whose crossing is no grid
  // point.
  std::vector<Segment> fine = {LineSeg(0, 0, 1, 0.01), LineSeg(0, 1e-170, 1, 0.01 - 1e-17),
                               LineSeg(0, 0.001, 1, 0.0099)};
  for (int k = 0; k < 8; ++k) {
    const double a = std::numbers::pi * k / 8;
    fine.push_back(LineSeg(0.503 + std::cos(a), 0.497 + std::sin(a), 0.503 - std::cos(a),
                           0.497 - std::sin(a)));
  }
  // At one decimal the first three lines lie within half a cell of y = 0 and collapse onto it, as
  // 0.01 is less than 0.05. At three decimals the cells are 0.001 high and the first line climbs
  // through eleven rows, 0 to 0.010.
  for (const int decimals : {1, 2, 3}) {
    SCOPED_TRACE("fine details, decimals " + std::to_string(decimals));
    ExpectLikeTheModel(fine, Options(true, decimals));
  }
  EXPECT_GT(geometry::detail::ProcessSnapCount().load(), snapsBefore);
  // Compared for equality, so a single step of this counter in the 48 random or the 3 fine inputs
  // fails the test.
  EXPECT_EQ(geometry::detail::ProcessSnapLeftovers().load(), leftoversBefore);
}

TEST(NodeSegments, MatchesTheModelOnRandomInputs) {
  std::mt19937 random(20270104);
  const std::size_t sweepsBefore = geometry::detail::ProcessSweepCount().load();
  for (const testing_inputs::Scale& scale : testing_inputs::kScales) {
    for (int trial = 0; trial < 40; ++trial) {
      const int decimals = static_cast<int>(random() % 4);
      std::vector<Segment> input = testing_inputs::RandomLines(random, scale, decimals);
      std::vector<std::uint32_t> groups;
      // Every fifth trial splits the input into two random groups; the others pass no groups at
      // all.
      if (trial % 5 == 4) {
        for (std::size_t s = 0; s < input.size(); ++s)
          groups.push_back(static_cast<std::uint32_t>(random() % 2));
      }
      NodeOptions options = Options(trial % 2 == 0);
      // Decimals and tolerance must not come together, or NodeSegments throws. They cannot: trial
      // % 6 == 2 implies trial % 3 == 2, not 1. Such a trial is also even, so a tolerance goes
      // with noded crossings here, while decimals occur with and without them (trials 4 and 1).
      if (trial % 3 == 1) options.decimals = decimals;
      if (trial % 6 == 2) options.tolerance = scale.step * 0.4;
      SCOPED_TRACE(std::string(scale.name) + " trial " + std::to_string(trial));
      ExpectLikeTheModel(input, options, groups);
    }
  }
  // Long random lines cross far from any lattice: their rounded crossings
  // bend segments, which the next rounds node again.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<Segment> input;
    for (int k = 0; k < 25; ++k)
      input.push_back(LineSeg(unit(random), unit(random), unit(random), unit(random)));
    // A third of the trials round to two decimals; the others have neither a grid nor a tolerance.
    const NodeOptions options =
        Options(true, trial % 3 == 0 ? std::optional<int>(2) : std::nullopt);
    SCOPED_TRACE("random crossing lines, trial " + std::to_string(trial));
    ExpectLikeTheModel(input, options);
  }
  // Enough segments on a small lattice for a deep status: overlaps, shared
  // ends, ends on interiors and crossings at rational points all at once.
  for (int trial = 0; trial < 2; ++trial) {
    std::vector<Segment> input;
    // Twelve values per axis give 144 lattice points for 100 ends. The first trial nodes the
    // crossings, the second leaves them.
    auto at = [&] { return static_cast<double>(random() % 12); };
    for (int k = 0; k < 50; ++k) input.push_back(LineSeg(at(), at(), at(), at()));
    SCOPED_TRACE("a crowded lattice, trial " + std::to_string(trial));
    ExpectLikeTheModel(input, Options(trial != 1));
  }
  EXPECT_GT(geometry::detail::ProcessSweepCount().load(), sweepsBefore);
}

// The sweep's work on inputs that defeat a grid or pair tests: it stays
// within a small multiple of (n + k) log n for n segments and k points met.
TEST(SegmentSweep, WorkIsBoundedHoweverTheInputCrowds) {
  struct Crowd {
    const char* name;
    std::vector<Segment> segments;
  };
  const int n = 2000;
  std::vector<Crowd> crowds;
  {
    Crowd c{"lines through one point", {}};
    for (int k = 0; k < n; ++k) {
      // The half step keeps the lines off the axes. The two ends are exact negatives of each
      // other, so each line passes exactly through (0, 0), in spite of the rounded cosine and
      // sine, and all 2000 meet in one point.
      const double a = std::numbers::pi * (k + 0.5) / n;
      c.segments.push_back(LineSeg(std::cos(a), std::sin(a), -std::cos(a), -std::sin(a)));
    }
    crowds.push_back(c);
  }
  {
    Crowd c{"a star of ends on one point", {}};
    for (int k = 0; k < n; ++k) {
      // A full turn here, as these segments start at the centre instead of passing through it.
      const double a = 2 * std::numbers::pi * k / n;
      c.segments.push_back(LineSeg(0, 0, std::cos(a), std::sin(a)));
    }
    crowds.push_back(c);
  }
  {
    Crowd c{"parallel segments in one tiny cell, one far away", {}};
    // Neighbours are 1e-9 apart and rise by only 1e-12, so none of them meet. The far segment
    // stretches the bounding box, and a uniform grid laid over that box would hold all the others
    // in one cell.
    for (int k = 0; k < n; ++k) c.segments.push_back(LineSeg(0, k * 1e-9, 1e-6, k * 1e-9 + 1e-12));
    c.segments.push_back(LineSeg(1e6, 1e6, 1e6 + 1, 1e6));
    crowds.push_back(c);
  }
  {
    Crowd c{"one line cut by many", {}};
    c.segments.push_back(LineSeg(0, 0, n, 0));
    // For even k the vertical ends on the long line and for odd k it crosses it, so the line is
    // met at 2000 points, half of them of each kind.
    for (int k = 0; k < n; ++k)
      c.segments.push_back(LineSeg(k + 0.5, -1, k + 0.5, k % 2 == 0 ? 0.0 : 1.0));
    crowds.push_back(c);
  }
  for (const Crowd& c : crowds) {
    SCOPED_TRACE(c.name);
    std::vector<Coord> vertices;
    std::vector<geometry::detail::SweepSegment> segments;
    // Equal ends must share one vertex index: the 2000 starts of the star become a single vertex.
    std::map<std::pair<double, double>, std::uint32_t> index;
    auto vertexOf = [&](Coord p) {
      // The index offered is the one the point gets if it is new. If the point is known, emplace
      // changes nothing and returns the earlier entry, so pushing only when added keeps the map
      // and vertices in step.
      const auto [it, added] =
          index.emplace(std::pair{p.x, p.y}, static_cast<std::uint32_t>(vertices.size()));
      if (added) vertices.push_back(p);
      return it->second;
    };
    for (const Segment& s : c.segments) {
      // Gives the sweep each segment from its lesser end, by x and then by y for verticals,
      // whichever way the input ran.
      const bool forward =
          s.pts[0].x < s.pts[1].x || (s.pts[0].x == s.pts[1].x && s.pts[0].y < s.pts[1].y);
      segments.push_back({vertexOf(s.pts[forward ? 0 : 1]), vertexOf(s.pts[forward ? 1 : 0])});
    }
    std::size_t met = 0;
    geometry::detail::SweepWork work;
    geometry::detail::SweepSegments(
        vertices, segments,
        [&](const geometry::detail::SweepMeeting& m) { met += m.interiors.size(); }, &work);
    const double size = static_cast<double>(segments.size() + met);
    // The parallel crowd has 2001 segments and no meetings, so it may take 8 * 2001 = 16008 pair
    // tests and about 351000 side tests. Testing all its pairs would take 2001000.
    const double bound = 16 * size * std::log2(size);
    EXPECT_LE(static_cast<double>(work.pairTests), 8 * size) << work.pairTests;
    EXPECT_LE(static_cast<double>(work.sideTests), bound) << work.sideTests;
  }
  // Long diagonal segments over a lattice of vertices none of them comes
  // near: the tolerance's and the hot pixels' grids test the vertices along
  // each segment, not every vertex of its box.
  {
    SCOPED_TRACE("long diagonals over vertices not near them");
    std::vector<Coord> points;
    for (int i = 0; i < 100; ++i) {
      for (int j = 0; j < 100; ++j) points.push_back(Coord{i + 0.0, j + 0.0});
    }
    std::vector<geometry::detail::NearSegment> diagonals;
    for (int k = 0; k < 200; ++k) {
      const auto from = static_cast<std::uint32_t>(points.size());
      // The diagonal is y = x + k - 99.5, which is halfway between two integers at each integer x.
      // The nearest lattice vertices are 0.5 / sqrt(2), about 0.35, away, well beyond the
      // tolerance of 0.1, so no splits may come out.
      points.push_back(Coord{0, k - 99.5});
      points.push_back(Coord{100, k + 0.5});
      diagonals.push_back({from, from + 1});
    }
    const double size = static_cast<double>(points.size() + diagonals.size());
    // With 10400 points and 200 diagonals the bound is about 567000, while testing each point
    // against each diagonal would take 2080000.
    const double bound = 4 * size * std::log2(size);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> splits;
    std::size_t pointTests = 0;
    geometry::detail::NearPoints(points, diagonals, 0.1, splits, &pointTests);
    EXPECT_TRUE(splits.empty());
    EXPECT_LE(static_cast<double>(pointTests), bound) << pointTests;
    geometry::detail::SnapWork snapWork;
    geometry::detail::SnapToHotPixels(points, diagonals, 2, {}, splits, &snapWork);
    EXPECT_TRUE(splits.empty());
    // Cells count along with pixel tests, so that a finer grid cannot hide work by trading tests
    // for walks through empty cells.
    EXPECT_LE(static_cast<double>(snapWork.pixelTests + snapWork.grid.cells), bound)
        << snapWork.pixelTests << " " << snapWork.grid.cells;
  }
}

}  // namespace
