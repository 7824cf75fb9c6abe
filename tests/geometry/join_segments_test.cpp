/*
 * Runs geometry::JoinSegments beside the plain model and requires the same bits from both, on
 * hand-written cases, non-finite coordinates, random lattices and inputs at the 16-bit limits.
 * Where a result is known beforehand, it is written as x and y pairs that Expected turns into
 * polylines, so the two are not merely compared with each other. Two further tests cover what
 * happens to the caller's array: it is left alone for empty input and replaced otherwise.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/sample_segments.h"
#include "geometry/geometry.h"
#include "testing/join_model.h"
#include "testing/random_segments.h"

namespace {

using geometry::LineSegment;
using geometry::MakePoint;
using geometry::Point3D;
using geometry::Polyline;

struct XY {
  float x;
  float y;
};

LineSegment Seg(float x0, float y0, float x1, float y1, float z = 0) {
  return LineSegment{{MakePoint(x0, y0, z), MakePoint(x1, y1, z)}};
}

// For messages only. The stream prints six significant digits by default, so two results that
// SameBits tells apart can look equal here.
std::string Describe(const std::vector<Polyline>& polylines) {
  std::ostringstream out;
  for (const Polyline& p : polylines) {
    out << "[";
    for (const Point3D& q : p.pts) out << "(" << q.x << "," << q.y << "," << q.z << ")";
    out << "]";
  }
  return out.str();
}

// Bit equality, so that NaNs and the sign of zero count.
bool SameBits(const std::vector<Polyline>& a, const std::vector<Polyline>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!testing_inputs::SamePointBits(a[i].pts, b[i].pts)) return false;
  }
  return true;
}

// z is set to 0 because the joined points carry no height, and the comparison with SameBits needs
// whole points.
std::vector<Polyline> Expected(const std::vector<std::vector<XY>>& lines) {
  std::vector<Polyline> result;
  for (const auto& line : lines) {
    // The reference is used only within this pass, since the next emplace_back may move the
    // elements.
    Polyline& p = result.emplace_back();
    for (const XY& q : line) p.pts.push_back(Point3D{q.x, q.y, 0});
  }
  return result;
}

struct EdgeCase {
  const char* name;
  std::vector<LineSegment> segments;
  std::vector<std::vector<XY>> polylines;
};

std::vector<LineSegment> SampleSet() {
  demo::SampleSegments sample;
  demo::FillSampleSegments(sample);
  return {sample.begin(), sample.end()};
}

// Several rows depend on the order in which ends are tried, head before tail. In the square, the
// last segment (0,10)-(0,0) touches both open ends and goes to the head, so the polyline starts at
// (0,10). The second of two equal segments also meets the head first and is turned round there,
// giving (1,0)(0,0)(1,0). With three from one point, the second segment moves the head to (0,1),
// so (0,0) is no longer open and the third starts its own polyline.
TEST(JoinSegments, EdgeCases) {
  const EdgeCase cases[] = {
      {"sample set",
       SampleSet(),
       {{{4, 5}, {0, 8}, {5, 12}, {50, 10}, {40, 15}, {30, 18}, {20, 20}, {25, 25}, {18, 30}},
        {{60, 40}, {50, 48}, {65, 65}},
        {{90, 90}, {80, 80}},
        {{70, 85}, {93, 93}}}},
      {"square closes at the head",
       {Seg(0, 0, 10, 0), Seg(10, 0, 10, 10), Seg(10, 10, 0, 10), Seg(0, 10, 0, 0)},
       {{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
      {"reversed segment is turned round",
       {Seg(0, 0, 1, 0), Seg(2, 0, 1, 0), Seg(2, 0, 3, 0)},
       {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}},
      {"three from one point",
       {Seg(0, 0, 1, 0), Seg(0, 0, 0, 1), Seg(0, 0, -1, 0)},
       {{{0, 1}, {0, 0}, {1, 0}}, {{0, 0}, {-1, 0}}}},
      {"triangle with a tail",
       {Seg(0, 0, 1, 0), Seg(1, 0, 1, 1), Seg(1, 1, 0, 0), Seg(0, 0, -1, -1)},
       {{{1, 1}, {0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {-1, -1}}}},
      {"equal segments", {Seg(0, 0, 1, 0), Seg(0, 0, 1, 0)}, {{{1, 0}, {0, 0}, {1, 0}}}},
      {"zero length", {Seg(0, 0, 0, 0), Seg(0, 0, 1, 0)}, {{{1, 0}, {0, 0}, {0, 0}}}},
      {"agreement to two decimals",
       {Seg(0.004f, 0, 1, 0), Seg(1.001f, 0, 2, 0)},
       {{{0, 0}, {1, 0}, {2, 0}}}},
      {"negative zero joins zero",
       {Seg(-0.001f, 5, 1, 5), Seg(1, 5, 0.002f, 5)},
       {{{1, 5}, {0, 5}, {1, 5}}}},
      {"output is the rounded value", {Seg(1.234f, 5.678f, 2, 2)}, {{{1.23f, 5.68f}, {2, 2}}}},
      {"single segment keeps its direction", {Seg(3, 4, 1, 2)}, {{{3, 4}, {1, 2}}}},
      {"z is dropped", {Seg(0, 0, 1, 0, 7), Seg(1, 0, 2, 0, -3)}, {{{0, 0}, {1, 0}, {2, 0}}}},
  };
  for (const EdgeCase& c : cases) {
    std::vector<Polyline> fast;
    std::vector<Polyline> model;
    geometry::JoinSegments(c.segments, fast);
    model::JoinSegmentsModel(c.segments, model);
    const auto expected = Expected(c.polylines);
    EXPECT_TRUE(SameBits(fast, expected)) << c.name << ": " << Describe(fast);
    EXPECT_TRUE(SameBits(model, expected)) << c.name << " (model): " << Describe(model);
  }
}

TEST(JoinSegments, NoSegmentsLeavesTheArrayAsItWas) {
  std::vector<Polyline> polylines = Expected({{{1, 2}, {3, 4}}});
  // A joined point would have z 0, so the 9 shows that the array was not rewritten.
  polylines[0].pts[0].z = 9;
  geometry::JoinSegments({}, polylines);
  ASSERT_EQ(polylines.size(), 1u);
  EXPECT_EQ(polylines[0].pts[0].z, 9.0f);
}

// The array starts with more polylines, and more points in the first, than the result has, so
// leftovers of either kind would show.
TEST(JoinSegments, ResultReplacesWhatTheArrayHeld) {
  std::vector<Polyline> polylines(3);
  polylines[0].pts.assign(10, Point3D{5, 5, 5});
  const std::vector<LineSegment> segments = {Seg(0, 0, 1, 0)};
  geometry::JoinSegments(segments, polylines);
  EXPECT_TRUE(SameBits(polylines, Expected({{{0, 0}, {1, 0}}}))) << Describe(polylines);
}

// Non-finite coordinates are keys like any other and never crash the joining.
TEST(JoinSegments, NonFiniteCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN with other bits than the one above. Neither == on floats nor a comparison of bits would
  // match the two.
  const float payloadNan = std::bit_cast<float>(0xFFC0BEEFu);
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<LineSegment> segments = {Seg(payloadNan, 0, 1, 1), Seg(1, 1, nan, 0),
                                             Seg(inf, -inf, 2, 2), Seg(2, 2, inf, -inf),
                                             Seg(3e38f, 3e38f, -3e38f, 1)};
  std::vector<Polyline> fast;
  std::vector<Polyline> model;
  geometry::JoinSegments(segments, fast);
  model::JoinSegmentsModel(segments, model);
  // Segment 1 touches both ends of segment 0, so it gives three points whichever end it joins.
  // This comparison also checks which end was chosen.
  EXPECT_TRUE(SameBits(fast, model)) << Describe(fast) << " vs " << Describe(model);
  ASSERT_EQ(fast.size(), 3u);
  EXPECT_EQ(fast[0].pts.size(), 3u) << "every NaN is the same key";
  EXPECT_EQ(fast[1].pts.size(), 3u) << "infinities of one sign are the same key";
}

TEST(JoinSegments, MatchesTheModelOnRandomLattices) {
  std::mt19937 random(20261218);
  for (int trial = 0; trial < 5000; ++trial) {
    const std::vector<LineSegment> segments = testing_inputs::RandomSegments(random);
    std::vector<Polyline> fast;
    std::vector<Polyline> model;
    geometry::JoinSegments(segments, fast);
    model::JoinSegmentsModel(segments, model);
    ASSERT_TRUE(SameBits(fast, model))
        << "trial " << trial << "\nfast:  " << Describe(fast) << "\nmodel: " << Describe(model);
  }
}

// `count` segments along the x axis in chain order, in chains of `chainLength`
// on separate rows: cheap for the model, which then always finds position 1.
std::vector<LineSegment> ChainsInOrder(int count, int chainLength) {
  std::vector<LineSegment> segments;
  for (int i = 0; i < count; ++i) {
    // Whole-number division gives the row and the remainder the place in it: with chains of 4096,
    // segment 4097 runs from (1,1) to (2,1). Rows differ in y, so chains share no points.
    const float row = static_cast<float>(i / chainLength);
    const float x = static_cast<float>(i % chainLength);
    segments.push_back(Seg(x, row, x + 1, row));
  }
  return segments;
}

struct LimitCase {
  const char* name;
  int count;
  int chainLength;
  bool overflows;
  std::size_t polylines;  // written, also when it overflows
  std::size_t lastPolylinePoints;
};

// With 32768 segments the last index, 32767, still fits, but the step after it fails while the
// pool is being built, so nothing is written. A chain of 32767 fails later, after the first point
// of each segment is stored but before the final end point, which leaves 32767 points. In the 4096
// rows, 32766 segments fill seven chains and leave 4094 for the eighth, hence 4095 points.
TEST(JoinSegments, SixteenBitLimits) {
  const LimitCase cases[] = {
      {"32766 segments", 32766, 4096, false, 8, 4095},
      {"32767 segments", 32767, 4096, false, 8, 4096},
      {"32768 segments overflow before any chain", 32768, 4096, true, 0, 0},
      {"chain of 32766 is whole", 32766, 32766, false, 1, 32767},
      {"chain of 32767 overflows after 32767 points", 32767, 32767, true, 1, 32767},
  };
  for (const LimitCase& c : cases) {
    const std::vector<LineSegment> segments = ChainsInOrder(c.count, c.chainLength);
    std::vector<Polyline> fast;
    std::vector<Polyline> model;
    bool fastOverflowed = false;
    bool modelOverflowed = false;
    try {
      geometry::JoinSegments(segments, fast);
    } catch (const std::overflow_error& error) {
      fastOverflowed = true;
      EXPECT_NE(std::string(error.what()).find("overflow"), std::string::npos) << c.name;
    }
    // Caught separately from the call above, so the model still runs after the fast routine throws
    // and the partial results can be compared.
    try {
      model::JoinSegmentsModel(segments, model);
    } catch (const std::overflow_error&) {
      modelOverflowed = true;
    }
    EXPECT_EQ(fastOverflowed, c.overflows) << c.name;
    EXPECT_EQ(modelOverflowed, c.overflows) << c.name << " (model)";
    // Must hold before back() is used below, which needs a polyline to be there.
    ASSERT_EQ(fast.size(), c.polylines) << c.name;
    if (c.polylines > 0) {
      EXPECT_EQ(fast.back().pts.size(), c.lastPolylinePoints) << c.name;
      // The last chain starts at x = 0 and advances by 1, so its final x is one less than its
      // number of points, even when it was cut short.
      EXPECT_EQ(fast.back().pts.back().x, static_cast<float>(c.lastPolylinePoints - 1)) << c.name;
    }
    EXPECT_TRUE(SameBits(fast, model)) << c.name;
  }
}

}  // namespace
