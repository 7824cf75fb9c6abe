#include "geometry/join_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/join_options.h"
#include "geometry/join_tuning.h"
#include "geometry/parallel.h"
#include "testing/join_lines_model.h"
#include "testing/random_lines.h"

namespace {

using geometry::Coord;
using geometry::JoinedLines;
using geometry::LineJoinOptions;
using geometry::Segment;
using testing_inputs::kScales;
using testing_inputs::RandomLines;
using testing_inputs::Scale;

// The segment (x0, y0)-(x1, y1).
constexpr auto Seg = testing_inputs::LineSeg;

LineJoinOptions Decimals(int decimals) {
  LineJoinOptions options;
  options.decimals = decimals;
  return options;
}

LineJoinOptions Tolerance(double tolerance) {
  LineJoinOptions options;
  options.tolerance = tolerance;
  return options;
}

// Sets two ways of matching at once, a pair that JoinLines must reject.
LineJoinOptions Both(int decimals, double tolerance) {
  LineJoinOptions options = Decimals(decimals);
  options.tolerance = tolerance;
  return options;
}

std::string Describe(const JoinedLines& lines) {
  std::ostringstream out;
  // 17 significant digits are enough to tell any two different doubles apart, so neighbours one
  // ulp apart print differently.
  out.precision(17);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out << "[";
    for (std::size_t v = lines.offsets[i]; v < lines.offsets[i + 1]; ++v) {
      out << "(" << lines.points[v].x << "," << lines.points[v].y << " @" << lines.sources[v]
          << ")";
    }
    out << (lines.closed[i] ? " closed" : "");
    // Without provenance `segments` is empty and the loop prints nothing.
    for (std::size_t k = 0; k < lines.segments.size() && lines.offsets[i + 1] - i - 1 > k; ++k) {
      // Each earlier polyline has one segment fewer than vertices, so the segments of polyline i
      // start i places before its first vertex. With 3 and 2 vertices the offsets are 0, 3, 5, and
      // the second polyline's only segment is item 3 - 1 = 2.
      const std::size_t item = lines.offsets[i] - i + k;
      if (item >= lines.offsets[i + 1] - i - 1) break;
      out << " " << lines.segments[item] << (lines.reversed[item] ? "r" : "");
    }
    out << "]";
  }
  return out.str();
}

std::string DescribeInput(const std::vector<Segment>& segments) {
  std::ostringstream out;
  out.precision(17);
  for (const Segment& s : segments) {
    out << "(" << s.pts[0].x << " " << s.pts[0].y << ", " << s.pts[1].x << " " << s.pts[1].y
        << ") ";
  }
  return out.str();
}

// Stricter than ==, which takes -0.0 and 0.0 as equal. The joiner must hand back the coordinates
// of a particular end unchanged, so the sign of a zero matters here.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The sizes are compared first, so the loop can index both arrays. Points go bit by bit; the other
// arrays hold whole numbers or flags, for which == is enough. Two results that differ only in the
// order of polylines count as different.
bool Same(const JoinedLines& a, const JoinedLines& b) {
  if (a.points.size() != b.points.size()) return false;
  for (std::size_t v = 0; v < a.points.size(); ++v) {
    if (!SameBits(a.points[v].x, b.points[v].x) || !SameBits(a.points[v].y, b.points[v].y)) {
      return false;
    }
  }
  return a.sources == b.sources && a.offsets == b.offsets && a.closed == b.closed &&
         a.segments == b.segments && a.reversed == b.reversed;
}

std::string Name(const LineJoinOptions& o, bool grouped) {
  std::string name = o.decimals    ? "decimals " + std::to_string(*o.decimals)
                     : o.tolerance ? "tolerance " + std::to_string(*o.tolerance)
                                   : "exact";
  return name + (o.directed ? " directed" : "") + (o.splitAtJunctions ? " split" : "") +
         (o.provenance ? " provenance" : "") + (grouped ? " grouped" : "");
}

TEST(JoinLines, MatchesTheModelUnderRandomOptions) {
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    const Scale& scale = kScales[random() % std::size(kScales)];
    LineJoinOptions options;
    int decimals = 2;
    switch (random() % 3) {
      case 0:
        break;
      case 1:
        decimals = static_cast<int>(random() % 16);
        options.decimals = decimals;
        break;
      default:
        // The lattice's step, so that neighbours are exactly one tolerance
        // apart, or a fraction or multiple of it.
        options.tolerance = scale.step * std::array{1.0, 0.5, 1.5, 0.0}[random() % 4];
        break;
    }
    options.directed = random() % 3 == 0;
    options.splitAtJunctions = random() % 3 == 0;
    options.provenance = random() % 2 == 0;
    const std::vector<Segment> segments = RandomLines(random, scale, decimals);
    std::vector<std::uint32_t> groups;
    if (random() % 3 == 0) {
      for (std::size_t s = 0; s < segments.size(); ++s) groups.push_back(random() % 3);
    }
    // Now and then ends that carry values (a Z) among ends that do not.
    std::vector<std::uint8_t> valued;
    if (random() % 3 == 0) {
      for (std::size_t e = 0; e < 2 * segments.size(); ++e) valued.push_back(random() % 2);
    }
    const JoinedLines fast = geometry::JoinLines(segments, options, groups, valued);
    const JoinedLines plain = model::JoinLinesModel(segments, options, groups, valued);
    ASSERT_TRUE(Same(fast, plain))
        << "round " << round << ", " << scale.name << ", " << Name(options, !groups.empty())
        << "\nfast:  " << Describe(fast) << "\nmodel: " << Describe(plain)
        << "\ninput: " << DescribeInput(segments);
  }
}

// One row of the table below. `expected` lists only vertices; offsets, sources and closed flags
// are checked through the model.
struct Case {
  const char* name;
  std::vector<Segment> segments;
  LineJoinOptions options;
  std::vector<std::vector<Coord>> expected;  // each polyline's vertices
};

TEST(JoinLines, KeepsTheDigitsOfRealData) {
  // The next double above 6, which lies 1 + 2^-50 from 5: the smallest step that takes the second
  // segment's start out of reach of a tolerance of 1.
  const double kJustOver = std::nextafter(6.0, 7.0);
  const std::vector<Case> cases = {
      {"utm coordinates come out as they went in",
       {Seg(500000.37, 5000000.37, 500001.37, 5000001.37)},
       {},
       {{{500000.37, 5000000.37}, {500001.37, 5000001.37}}}},
      {"ends 0.23 m apart at a northing of millions stay apart with 2 decimals",
       {Seg(0, 4649777.49, 1, 4649777.49), Seg(0, 4649777.26, 1, 4649777.49)},
       Decimals(2),
       {{{0, 4649777.49}, {1, 4649777.49}, {0, 4649777.26}}}},
      {"ends 0.23 m apart stay apart by default",
       {Seg(0, 4649777.49, 1, 1), Seg(0, 4649777.26, 0, 0)},
       {},
       {{{0, 4649777.49}, {1, 1}}, {{0, 4649777.26}, {0, 0}}}},
      {"a short lon/lat line stays a line",
       {Seg(13.4050123, 52.5200066, 13.4071234, 52.5211234)},
       {},
       {{{13.4050123, 52.5200066}, {13.4071234, 52.5211234}}}},
      {"seven decimals keep seven digits",
       {Seg(13.4050123, 52.5211234, 13.4071234, 52.5211234)},
       Decimals(7),
       {{{13.4050123, 52.5211234}, {13.4071234, 52.5211234}}}},
      {"six decimals tell -73.985701 from -73.985704",
       {Seg(-73.985701, 40.0, 0, 0), Seg(-73.985704, 40.0, 0, 0)},
       Decimals(6),
       {{{-73.985701, 40.0}, {0, 0}, {-73.985704, 40.0}}}},
      {"rounding is exact on the decimal value, not on a rounded product",
       // 7565.525000000001 * 100 is 756552.5 in doubles, but its value is above the tie.
       {Seg(7565.525000000001, 0, 1, 1), Seg(7565.53, 0, 2, 2)},
       Decimals(2),
       {{{2, 2}, {7565.53, 0}, {1, 1}}}},
      {"an exact tie goes to even",
       {Seg(0.125, 0, 1, 1), Seg(0.12, 0, 2, 2)},
       Decimals(2),
       {{{2, 2}, {0.12, 0}, {1, 1}}}},
      {"-0 equals 0 and the vertex is the earliest end's",
       {Seg(-0.0, 0, 1, 1), Seg(0, -0.0, 2, 2)},
       {},
       {{{2, 2}, {-0.0, 0}, {1, 1}}}},
      {"ends exactly one tolerance apart are one point",
       {Seg(0, 0, 5, 0), Seg(6, 0, 10, 0)},
       Tolerance(1.0),
       {{{0, 0}, {5, 0}, {10, 0}}}},
      {"ends just over one tolerance apart are not",
       {Seg(0, 0, 5, 0), Seg(kJustOver, 0, 10, 0)},
       Tolerance(1.0),
       {{{0, 0}, {5, 0}}, {{kJustOver, 0}, {10, 0}}}},
      {"a diagonal exactly one tolerance long is within it",
       {Seg(0, 0, 1, 1), Seg(1.375, 1.5, 5, 5)},
       Tolerance(0.625),
       {{{0, 0}, {1, 1}, {5, 5}}}},
      {"a chain of near points is one cluster, at its earliest end",
       {Seg(10, 10, 0, 0), Seg(0.6, 0, 20, 20), Seg(1.2, 0, 30, 30)},
       Tolerance(0.6),
       {{{10, 10}, {0, 0}, {20, 20}}, {{0, 0}, {30, 30}}}},
  };
  for (const Case& c : cases) {
    const JoinedLines lines = geometry::JoinLines(c.segments, c.options);
    std::vector<std::vector<Coord>> got;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Cuts the flat points array into one vector per polyline, so it can be held against the
      // nested table.
      got.emplace_back(lines.points.begin() + static_cast<std::ptrdiff_t>(lines.offsets[i]),
                       lines.points.begin() + static_cast<std::ptrdiff_t>(lines.offsets[i + 1]));
    }
    bool same = got.size() == c.expected.size();
    // `same` is part of both loop conditions, so no index is used after the counts have differed.
    for (std::size_t i = 0; same && i < got.size(); ++i) {
      same = got[i].size() == c.expected[i].size();
      for (std::size_t k = 0; same && k < got[i].size(); ++k) {
        // Bits rather than values, since one row expects the vertex to be -0.0, taken from the
        // earliest end, and not the 0 it was matched with.
        same =
            SameBits(got[i][k].x, c.expected[i][k].x) && SameBits(got[i][k].y, c.expected[i][k].y);
      }
    }
    EXPECT_TRUE(same) << c.name << ": got " << Describe(lines);
    // Running the model on the same rows ties it to the worked answers as well, so the random
    // tests do not rest on a model that shares a mistake with the joiner.
    EXPECT_TRUE(Same(lines, model::JoinLinesModel(c.segments, c.options))) << c.name;
  }
}

TEST(JoinLines, ToleranceIsExactAtTheEdgesOfTheRange) {
  // Two zero-length segments at p and q: one polyline when p and q are one
  // point, two when not. Squares of these differences overflow, underflow or
  // are subnormal in doubles; the model decides on rational values.
  const double kMin = std::numeric_limits<double>::denorm_min();
  const double kMax = std::numeric_limits<double>::max();
  struct Edge {
    const char* name;
    Coord p, q;
    double tolerance;
    bool joined;
  };
  // Powers of two keep 3, 4 and 5 times the unit exact, while the squares leave the range of
  // double: 2^1200 is above the largest double and 2^-2000 below the smallest.
  const double big = std::ldexp(1.0, 600), small = std::ldexp(1.0, -1000);
  const std::vector<Edge> cases = {
      {"1.5 D apart at 1e155, where the square overflows", {0, 0}, {1.5e155, 0}, 1e155, false},
      {"1.5 D apart at 1e-170, where the square underflows", {0, 0}, {1.5e-170, 0}, 1e-170, false},
      {"half D apart at 1e155", {0, 0}, {0.5e155, 0}, 1e155, true},
      {"a 3-4-5 diagonal of exactly D at 2^600", {0, 0}, {3 * big, 4 * big}, 5 * big, true},
      {"the same diagonal one ulp over D",
       {0, 0},
       {3 * big, 4 * big},
       std::nextafter(5 * big, 0.0),
       false},
      {"a 3-4-5 diagonal of exactly D at 2^-1000", {0, 0}, {3 * small, 4 * small}, 5 * small, true},
      {"the same one ulp over D",
       {0, 0},
       {3 * small, 4 * small},
       std::nextafter(5 * small, 0.0),
       false},
      {"subnormal: 3-4-5 units of the last place", {0, 0}, {3 * kMin, 4 * kMin}, 5 * kMin, true},
      {"subnormal: 4 units short of 5", {0, 0}, {3 * kMin, 4 * kMin}, 4 * kMin, false},
      {"the smallest tolerance joins neighbours", {kMin, 0}, {2 * kMin, 0}, kMin, true},
      {"the whole range apart, wider than any tolerance", {-kMax, 0}, {kMax, 0}, kMax, false},
      {"the largest distance that is a double, at D", {0, -kMax / 2}, {0, kMax / 2}, kMax, true},
      {"mixed magnitudes: 1e300 + 1e-300 is over D = 1e300",
       {-1e-300, 0},
       {1e300, 0},
       1e300,
       false},
      {"mixed magnitudes: 1e300 - 1e-300 is within", {1e-300, 0}, {1e300, 0}, 1e300, true},
      {"mixed magnitudes: 1e-300 apart at 1e300", {1e300, 0}, {1e300, 1e-300}, 1e-300, true},
      {"mixed magnitudes: just short of 1e-300 at 1e300",
       {1e300, 0},
       {1e300, 1e-300},
       std::nextafter(1e-300, 0.0),
       false},
      {"far out, neighbouring doubles are further apart than D",
       {1e300, 1},
       {std::nextafter(1e300, 2e300), 1},
       1e-300,
       false},
  };
  for (const Edge& c : cases) {
    // With zero-length segments p and q are the only points, so the number of polylines shows
    // directly whether they were matched.
    const std::vector<Segment> segments = {Seg(c.p.x, c.p.y, c.p.x, c.p.y),
                                           Seg(c.q.x, c.q.y, c.q.x, c.q.y)};
    const JoinedLines lines = geometry::JoinLines(segments, Tolerance(c.tolerance));
    EXPECT_EQ(lines.size(), c.joined ? 1u : 2u) << c.name << ": " << Describe(lines);
    EXPECT_TRUE(Same(lines, model::JoinLinesModel(segments, Tolerance(c.tolerance)))) << c.name;
  }
}

TEST(JoinLines, ToleranceMatchesTheModelOnCrowdedCellsAtEveryScale) {
  // Many ends within a few tolerances, so that cells of the grid hold many of
  // them, chains run across cells and neighbouring cells are linked or not by
  // a single pair; on a lattice of D / 5, so that 3-4-5 diagonals are exactly
  // D, and with one-ulp neighbours. Scaled by a power of two, exactly, into
  // huge, tiny and subnormal values, and mixed with ends far out.
  struct Range {
    const char* name;
    // The unit is 2^exponent. Every distance in the layout grows with it, so one layout serves all
    // the ranges.
    int exponent;   // of the lattice's unit; D is 5 units
    double farOut;  // some ends are moved this far, or 0
  };
  const Range kRanges[] = {
      {"unit", 0, 0},
      {"huge, squares overflow", 1010, 0},
      {"tiny, squares underflow", -600, 0},
      {"subnormal", -1070, 0},
      {"some ends far out", -30, 1e12},
      {"tiny D far out, where neighbouring doubles are further apart than D", -1000, -1e300},
  };
  std::mt19937 random(23);
  for (int round = 0; round < 600; ++round) {
    const Range& range = kRanges[round % std::size(kRanges)];
    const double unit = std::ldexp(1.0, range.exponent);
    // 4 to 27 units, against a tolerance of 5: from a crowd nearly all within reach to one that
    // spans several tolerances.
    const int side = 4 + static_cast<int>(random() % 24);  // the crowd's width in units
    auto coordinate = [&] {
      // Centres the crowd on zero: with a side of 4 the multiples are -2 to 1.
      double v = unit * static_cast<double>(static_cast<int>(random() % side) - side / 2);
      if (random() % 5 == 0) v = std::nextafter(v, random() % 2 ? 1e308 : -1e308);
      return v;
    };
    auto point = [&] {
      Coord c{coordinate(), coordinate()};
      // Only x is moved, and only for about a third of the points, so near and far ends occur in
      // one input.
      if (range.farOut != 0 && random() % 3 == 0) c.x += range.farOut;
      return c;
    };
    std::vector<Segment> segments;
    if (round % 2 == 0) {
      const int count = 10 + static_cast<int>(random() % 50);
      for (int i = 0; i < count; ++i) {
        const Coord a = point();
        // Now and then a step of a 3-4-5 diagonal, exactly D long.
        const Coord b = random() % 4 == 0 ? Coord{a.x + 3 * unit, a.y + 4 * unit} : point();
        segments.push_back(Segment{{a, b}});
      }
    } else {
      // Ends crowded on a short segment, ringed by ends just out of reach, but
      // for at most one just within: found only by the disc that reaches it.
      std::vector<Coord> ends;
      const int crowd = 8 + static_cast<int>(random() % 16),
                ring = 16 + static_cast<int>(random() % 40);
      const double height = 2 * unit;
      for (int i = 0; i < crowd; ++i) {
        ends.push_back({0, height * static_cast<double>(random() % 64) / 64});
      }
      // Can exceed the last ring index: with a ring of 16 it is drawn from 0 to 23, and the 8
      // values from 16 up leave no end on the inner radius.
      const int within = static_cast<int>(random() % (ring + 8));
      for (int i = 0; i < ring; ++i) {
        const double r = 5 * unit * (i == within ? 1 - 0x1p-30 : 1 + 0x1p-30);
        // From -pi/2 to just below pi/2, so the ring lies on the right of the segment only.
        const double angle = std::numbers::pi * (static_cast<double>(random() % 1024) / 1024 - 0.5);
        // Positive angles are measured from the top of the segment and the others from its bottom,
        // which makes two quarter arcs, centred on (0, height) and (0, 0).
        ends.push_back({r * std::cos(angle), (angle > 0 ? height : 0) + r * std::sin(angle)});
      }
      // Mixes crowd and ring, so that segments pair ends of both kinds and the earliest end of a
      // cluster can be any of them.
      std::shuffle(ends.begin(), ends.end(), random);
      // Two ends make a segment. An odd one is dropped, or the loop below would read past the end.
      if (ends.size() % 2) ends.pop_back();
      for (std::size_t i = 0; i < ends.size(); i += 2) {
        Segment s{{ends[i], ends[i + 1]}};
        // Unlike the layout above, the whole figure moves together here.
        if (range.farOut != 0) {
          s.pts[0].x += range.farOut;
          s.pts[1].x += range.farOut;
        }
        segments.push_back(s);
      }
    }
    LineJoinOptions options = Tolerance(5 * unit);
    options.splitAtJunctions = random() % 3 == 0;
    // Has the segment numbers and directions filled in, so that Same compares them too.
    options.provenance = true;
    std::vector<std::uint32_t> groups;
    if (random() % 4 == 0) {
      for (std::size_t s = 0; s < segments.size(); ++s) groups.push_back(random() % 2);
    }
    const JoinedLines fast = geometry::JoinLines(segments, options, groups);
    const JoinedLines plain = model::JoinLinesModel(segments, options, groups);
    ASSERT_TRUE(Same(fast, plain))
        << "round " << round << ", " << range.name << "\nfast:  " << Describe(fast)
        << "\nmodel: " << Describe(plain) << "\ninput: " << DescribeInput(segments);
  }
}

TEST(JoinLines, GroupsKeepEqualPointsApart) {
  const std::vector<Segment> segments = {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0), Seg(2, 0, 3, 0)};
  // Labels need not start at 0 or be consecutive. The middle segment is alone in group 8, so it
  // joins neither neighbour, and the outer two share no point with each other: three polylines.
  const std::vector<std::uint32_t> groups = {7, 8, 7};
  const JoinedLines lines = geometry::JoinLines(segments, {}, groups);
  EXPECT_EQ(lines.size(), 3u) << Describe(lines);
  // With one label for all, the same segments chain from 0 to 3, which shows that the labels alone
  // kept them apart.
  const JoinedLines together =
      geometry::JoinLines(segments, {}, std::vector<std::uint32_t>{7, 7, 7});
  EXPECT_EQ(together.size(), 1u) << Describe(together);
}

TEST(JoinLines, ASourceIsTheEarliestValuedEndOfItsPoint) {
  // A 2-D line meeting a 3-D one: the shared vertex keeps the 3-D end's values.
  const std::vector<Segment> segments = {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0)};
  // The shared point (1, 0) is end 1, unvalued, and end 2, valued, so its source is 2. The point
  // (0, 0) has no valued end and falls back to its earliest, 0.
  const std::vector<std::uint8_t> valued = {0, 0, 1, 1};
  EXPECT_EQ(geometry::JoinLines(segments, {}, {}, valued).sources,
            (std::vector<std::size_t>{0, 2, 3}));
  // With no flags given, the earliest end wins everywhere, so the shared point's source is end 1.
  EXPECT_EQ(geometry::JoinLines(segments).sources, (std::vector<std::size_t>{0, 1, 3}));
}

TEST(JoinLines, LargeInputsJoinAsTheIndependentFloatPathDoes) {
  // Past 131,072 segments the keys are built in parts on several threads, and
  // an input of many components is walked a part of them per thread; the
  // 32-bit path does both alone, so on whole-number lattice points, which both
  // represent exactly, the two must give the same polylines.
  struct Input {
    const char* name;
    int islands;  // lattices of side `side`, far apart: one component or many
    int side;
  };
  for (const Input input : {Input{"one lattice", 1, 400}, Input{"many islands", 20000, 4}}) {
    std::mt19937 random(3);
    std::vector<Segment> segments;
    std::vector<geometry::LineSegment> floats;
    for (int i = 0; i < 200000; ++i) {
      const int island = static_cast<int>(random() % static_cast<unsigned>(input.islands));
      // Islands start 10 apart. With a side of 4 an island reaches from 0 to 4 at most, so
      // neighbours never touch. The largest x is 199994, well below 2^24, up to which a float
      // holds every whole number.
      const int x = static_cast<int>(random() % static_cast<unsigned>(input.side)) + 10 * island,
                y = static_cast<int>(random() % static_cast<unsigned>(input.side));
      const bool across = random() % 2 == 0;
      // Each segment is one unit long, to the right or upwards, so segments meet at lattice points
      // and duplicates are likely.
      const int x1 = across ? x + 1 : x, y1 = across ? y : y + 1;
      segments.push_back(Seg(x, y, x1, y1));
      floats.push_back({{geometry::MakePoint(static_cast<float>(x), static_cast<float>(y), 0),
                         geometry::MakePoint(static_cast<float>(x1), static_cast<float>(y1), 0)}});
    }
    for (const bool split : {false, true}) {
      for (const char* matching : {"exact", "decimals 2", "tolerance 0.5", "directed"}) {
        LineJoinOptions options;
        // The options are read off the letters of the name: "de" is decimals, "t" tolerance, "di"
        // directed. A new entry in the list must keep these letters distinct.
        if (matching[0] == 'd' && matching[1] == 'e') options.decimals = 2;
        if (matching[0] == 't') options.tolerance = 0.5;
        options.directed = matching[1] == 'i';
        options.splitAtJunctions = split;
        options.provenance = true;
        // No decimals or tolerance is passed on to this path. Distinct lattice points are at least
        // 1 apart, so rounding to 2 decimals or a tolerance of 0.5 matches only equal points, and
        // the expected result is the same.
        geometry::JoinOptions floatOptions;
        floatOptions.directed = options.directed;
        floatOptions.splitAtJunctions = split;
        floatOptions.provenance = true;
        const JoinedLines lines = geometry::JoinLines(segments, options);
        std::vector<geometry::JoinedPolyline> expected;
        geometry::JoinSegmentsWith(floats, floatOptions, expected);
        const std::string name =
            std::string(input.name) + ", " + matching + (split ? " split" : "");
        ASSERT_EQ(lines.size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          const std::size_t begin = lines.offsets[i], count = lines.offsets[i + 1] - begin;
          // Checked first, because the loops below index the expected vectors by `count`.
          bool same = count == expected[i].pts.size() && lines.closed[i] == expected[i].closed;
          for (std::size_t k = 0; same && k < count; ++k) {
            same = lines.points[begin + k].x == expected[i].pts[k].x &&
                   lines.points[begin + k].y == expected[i].pts[k].y;
          }
          for (std::size_t k = 0; same && k + 1 < count; ++k) {
            // The same shift by i as in Describe: one segment fewer than vertices for each
            // polyline before this one.
            same = lines.segments[begin - i + k] == expected[i].segments[k] &&
                   (lines.reversed[begin - i + k] != 0) == expected[i].reversed[k];
          }
          ASSERT_TRUE(same) << name << ": polyline " << i;
        }
      }
    }
  }
}

// Islands of chains, loops, spurs and small lattices, far apart: components
// of every size, in shuffled order or island by island. `giant` joins them
// all into one by a spine through every island.
std::vector<Segment> Islands(std::mt19937& random, int islands, int perIsland, bool shuffled,
                             bool giant) {
  std::vector<Segment> segments;
  for (int island = 0; island < islands; ++island) {
    const double x0 = 100.0 * island;
    // Some islands many times larger than the others.
    const int count = random() % 16 == 0 ? 20 * perIsland : perIsland;
    const int side = 2 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      const double x = x0 + static_cast<double>(random() % side),
                   y = static_cast<double>(random() % side);
      switch (random() % 4) {
        case 0:
          segments.push_back(Seg(x, y, x + 1, y));
          break;
        case 1:
          segments.push_back(Seg(x, y + 1, x, y));
          break;
        case 2:
          segments.push_back(Seg(x, y, x, y));  // zero length
          break;
        default:
          segments.push_back(Seg(x, y, x + 1, y + 1));
          break;
      }
    }
    if (giant) segments.push_back(Seg(x0, 0, x0 + 100, 0));
  }
  if (shuffled) std::shuffle(segments.begin(), segments.end(), random);
  return segments;
}

// `count` chains of `length` segments far apart, each now and then turned
// round or closed into a loop: many components of about one point a segment.
std::vector<Segment> Chains(std::mt19937& random, int count, int length, bool shuffled) {
  std::vector<Segment> segments;
  for (int chain = 0; chain < count; ++chain) {
    const double x0 = 100.0 * chain;
    double y = 0;
    for (int i = 0; i < length; ++i) {
      const double next = static_cast<double>(random() % 3);
      const bool closing = i + 1 == length && random() % 4 == 0;
      const Segment s = Seg(x0 + i, y, closing ? x0 : x0 + i + 1, closing ? 0 : next);
      segments.push_back(random() % 2 ? s : Segment{{s.pts[1], s.pts[0]}});
      y = next;
    }
  }
  if (shuffled) std::shuffle(segments.begin(), segments.end(), random);
  return segments;
}

// `groups` lattices of 30 by 30 points on top of each other, each edge there
// with probability 9/10, shuffled: a network in each group, and one network
// of them all but for the groups.
std::vector<Segment> StackedLattices(std::mt19937& random, int groups,
                                     std::vector<std::uint32_t>& groupOf) {
  std::vector<std::pair<Segment, std::uint32_t>> edges;
  for (int g = 0; g < groups; ++g) {
    for (int x = 0; x < 30; ++x) {
      for (int y = 0; y < 30; ++y) {
        if (x + 1 < 30 && random() % 10 != 0) edges.push_back({Seg(x, y, x + 1, y), g});
        if (y + 1 < 30 && random() % 10 != 0) edges.push_back({Seg(x, y + 1, x, y), g});
      }
    }
  }
  std::shuffle(edges.begin(), edges.end(), random);
  std::vector<Segment> segments;
  groupOf.clear();
  for (const auto& [segment, group] : edges) {
    segments.push_back(segment);
    groupOf.push_back(group);
  }
  return segments;
}

TEST(JoinLines, ThreadsAndPartsChangeNoResult) {
  // The walk of the components apart on several threads, merged, against the
  // walk of the whole input on one, bit for bit: small inputs forced through
  // the parted walk with few or many parts, and inputs large enough to take
  // it (and the threaded keying) on their own. The fast paths' counts show
  // that they ran where they should.
  struct Input {
    const char* name;
    int islands;  // below 0: this many chains instead
    int perIsland;
    bool shuffled;
    bool giant;
    bool forced;   // parts whatever the input: the tuning's `always`
    int lattices;  // instead of islands: this many stacked lattices, each a group
    bool parted;   // walked in parts of components
    bool large;    // keyed and gathered on several threads
  };
  const Input inputs[] = {
      {"few islands", 3, 40, true, false, true, 0, true, false},
      {"many islands, shuffled", 300, 12, true, false, true, 0, true, false},
      {"many islands in order", 300, 12, false, false, true, 0, true, false},
      {"one giant component", 60, 12, true, true, true, 0, false, false},
      // Islands' points are too few for their segments, as in a network.
      {"large, shuffled", 20000, 8, true, false, false, 0, false, true},
      {"large, with a giant component", 20000, 8, true, true, false, 0, false, true},
      {"large networks apart by group", 0, 0, true, false, false, 48, true, false},
      {"large chains, shuffled", -20000, 8, true, false, false, 0, true, true},
  };
  std::mt19937 random(5);
  for (const Input& input : inputs) {
    std::vector<std::uint32_t> latticeGroups;
    const std::vector<Segment> segments =
        input.lattices > 0 ? StackedLattices(random, input.lattices, latticeGroups)
        : input.islands < 0
            ? Chains(random, -input.islands, input.perIsland, input.shuffled)
            : Islands(random, input.islands, input.perIsland, input.shuffled, input.giant);
    for (int round = 0; round < (input.forced ? 12 : 3); ++round) {
      LineJoinOptions options;
      switch (random() % 4) {
        case 1:
          options.decimals = 0;
          break;
        case 2:
          options.tolerance = 0.5;
          break;
        default:
          break;
      }
      options.directed = random() % 3 == 0;
      options.splitAtJunctions = random() % 3 == 0;
      options.provenance = random() % 2 == 0;
      std::vector<std::uint32_t> groups = latticeGroups;
      if (groups.empty() && random() % 4 == 0) {
        for (std::size_t s = 0; s < segments.size(); ++s) groups.push_back(random() % 2);
      }
      JoinedLines one;
      {
        const geometry::ScopedThreads threads(1);
        const geometry::FastPathCounts before = geometry::FastPathsRun();
        one = geometry::JoinLines(segments, options, groups);
        const geometry::FastPathCounts after = geometry::FastPathsRun();
        // One thread takes none of the fast paths: the comparison is with the
        // plain walk.
        ASSERT_EQ(after.componentSplits + after.threadedKeyings + after.threadedGathers,
                  before.componentSplits + before.threadedKeyings + before.threadedGathers)
            << input.name;
      }
      geometry::PartedWalkTuning tuning;
      if (input.forced) {
        tuning.fromSegments = 2;
        tuning.partsPerThread = std::array<std::size_t, 3>{1, 3, 50}[random() % 3];
        tuning.always = true;
      }
      const std::size_t threadCount = std::array<std::size_t, 4>{2, 3, 7, 16}[random() % 4];
      const geometry::ScopedPartedWalkTuning parted(tuning);
      const geometry::ScopedThreads threads(threadCount);
      const geometry::FastPathCounts before = geometry::FastPathsRun();
      const JoinedLines many = geometry::JoinLines(segments, options, groups);
      const geometry::FastPathCounts after = geometry::FastPathsRun();
      const std::string label = std::string(input.name) + ", round " + std::to_string(round) +
                                ", " + std::to_string(threadCount) + " threads, " +
                                std::to_string(tuning.partsPerThread) + " parts a thread, " +
                                Name(options, !groups.empty());
      ASSERT_TRUE(Same(one, many)) << label;
      // Groups drawn at random cut the chains into pieces too small to split
      // for, unless the split is forced.
      const bool cutSmall = latticeGroups.empty() && !groups.empty() && !input.forced;
      if (input.parted && !cutSmall) {
        EXPECT_EQ(after.componentSplits - before.componentSplits, 1u) << label;
        EXPECT_GE(after.partedWalks - before.partedWalks, 2u) << label;
      }
      if (input.large) {
        EXPECT_EQ(after.threadedKeyings - before.threadedKeyings, 1u) << label;
        EXPECT_EQ(after.threadedGathers - before.threadedGathers, 1u) << label;
      }
    }
  }
}

// Each row has a single flaw, so an exception can be put down to it. The group row gives one label
// for two segments; the empty group lists in the other rows are valid.
TEST(JoinLines, RejectsBadInputAndOptions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* name;
    std::vector<Segment> segments;
    LineJoinOptions options;
    std::vector<std::uint32_t> groups;
  };
  const std::vector<Bad> cases = {
      {"NaN x", {Seg(nan, 0, 1, 1)}, {}, {}},
      {"infinite y", {Seg(0, 0, 1, inf)}, {}, {}},
      {"16 decimals", {Seg(0, 0, 1, 1)}, Decimals(16), {}},
      {"negative decimals", {Seg(0, 0, 1, 1)}, Decimals(-1), {}},
      {"negative tolerance", {Seg(0, 0, 1, 1)}, Tolerance(-1.0), {}},
      {"NaN tolerance", {Seg(0, 0, 1, 1)}, Tolerance(nan), {}},
      {"decimals with tolerance", {Seg(0, 0, 1, 1)}, Both(2, 1.0), {}},
      {"a group too few", {Seg(0, 0, 1, 1), Seg(1, 1, 2, 2)}, {}, {0}},
  };
  for (const Bad& c : cases) {
    EXPECT_THROW(geometry::JoinLines(c.segments, c.options, c.groups), std::invalid_argument)
        << c.name;
  }
}

TEST(JoinLines, NoSegmentsGiveNoPolylines) {
  const JoinedLines lines = geometry::JoinLines({}, {});
  EXPECT_EQ(lines.size(), 0u);
  // There is one offset more than there are polylines, so even an empty result holds the closing
  // 0, and code reading offsets[i + 1] needs no special case.
  EXPECT_EQ(lines.offsets, std::vector<std::size_t>{0});
}

}  // namespace
