/*
 * Checks geometry::JoinSegmentsWith against three references: JoinSegments for the default
 * options, the slow model for random options, and hand-written text for chosen cases. Describe
 * turns a result into one line for those expected values and for failure messages, while Same
 * decides exact equality. The random inputs come from generators with fixed seeds, so a failing
 * trial can be run again. The last test leaves the model out and covers long input and the range
 * of decimals.
 */
#include "geometry/join_options.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "testing/join_model.h"
#include "testing/random_segments.h"

namespace {

using geometry::JoinedPolyline;
using geometry::JoinOptions;
using geometry::LineSegment;
using geometry::Point3D;

LineSegment Seg(float x0, float y0, float x1, float y1) {
  return testing_inputs::RandomSeg(x0, y0, x1, y1, 0);
}

// A turned segment gets an r after its index, as in "segments 2 0 1r", which reads reversed at the
// same index as segments. The expected strings below depend on this exact format, spaces included.
// z is not printed.
std::string Describe(const std::vector<JoinedPolyline>& polylines) {
  std::ostringstream out;
  for (const JoinedPolyline& p : polylines) {
    out << "[";
    for (const Point3D& q : p.pts) out << "(" << q.x << "," << q.y << ")";
    out << (p.closed ? " closed" : "") << " segments";
    for (std::size_t k = 0; k < p.segments.size(); ++k) {
      out << " " << p.segments[k] << (p.reversed[k] ? "r" : "");
    }
    out << "]";
  }
  return out.str();
}

bool Same(const std::vector<JoinedPolyline>& a, const std::vector<JoinedPolyline>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The provenance lists are compared even when the option is off, so both sides must then leave
    // them alike.
    if (a[i].closed != b[i].closed || a[i].segments != b[i].segments ||
        a[i].reversed != b[i].reversed || !testing_inputs::SamePointBits(a[i].pts, b[i].pts)) {
      return false;
    }
  }
  return true;
}

std::string Name(const JoinOptions& o) {
  return "decimals " + std::to_string(o.decimals) + (o.directed ? " directed" : "") +
         (o.splitAtJunctions ? " split" : "") + (o.provenance ? " provenance" : "");
}

TEST(JoinSegmentsWith, DefaultsAreJoinSegments) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 1000; ++trial) {
    const auto segments = testing_inputs::RandomSegments(random);
    std::vector<geometry::Polyline> plain;
    std::vector<JoinedPolyline> withOptions;
    geometry::JoinSegments(segments, plain);
    geometry::JoinSegmentsWith(segments, JoinOptions{}, withOptions);
    // The counts must agree before the loop, which indexes withOptions by the size of plain.
    ASSERT_EQ(plain.size(), withOptions.size()) << "trial " << trial;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(0, std::memcmp(plain[i].pts.data(), withOptions[i].pts.data(),
                               plain[i].pts.size() * sizeof(Point3D)))
          << "trial " << trial;
    }
  }
}

TEST(JoinSegmentsWith, MatchesTheModelUnderRandomOptions) {
  std::mt19937 random(20261219);
  for (int trial = 0; trial < 5000; ++trial) {
    JoinOptions options;
    // The remainder gives 0 to 6, the accepted range. Adding or reordering draws changes the
    // inputs of the trials.
    options.decimals = static_cast<int>(random() % 7);
    options.directed = random() % 2;
    options.splitAtJunctions = random() % 2;
    options.provenance = random() % 2;
    const auto segments = testing_inputs::RandomSegments(random, options.decimals);
    std::vector<JoinedPolyline> fast;
    std::vector<JoinedPolyline> model;
    geometry::JoinSegmentsWith(segments, options, fast);
    model::JoinSegmentsModelWith(segments, options, model);
    ASSERT_TRUE(Same(fast, model))
        << "trial " << trial << ", " << Name(options) << "\nfast:  " << Describe(fast)
        << "\nmodel: " << Describe(model);
  }
}

struct OptionCase {
  const char* name;
  JoinOptions options;
  std::vector<LineSegment> segments;
  std::string expected;  // as Describe writes it
};

// In the junction case three ends meet at (1,0), so growth stops there, while only two meet at
// (2,0) and segments 1 and 3 join. The zero-length segment puts both its ends on (1,0), making
// four. With 0 decimals 1.4 and 0.6 both round to 1, so the two segments join there.
TEST(JoinSegmentsWith, WhatEachOptionDoes) {
  JoinOptions directed;
  directed.directed = true;
  directed.provenance = true;
  JoinOptions split;
  split.splitAtJunctions = true;
  split.provenance = true;
  JoinOptions coarse;
  coarse.decimals = 0;
  JoinOptions traced;
  traced.provenance = true;
  const OptionCase cases[] = {
      {"directed never turns a segment round",
       directed,
       {Seg(0, 0, 1, 0), Seg(2, 0, 1, 0), Seg(2, 0, 3, 0)},
       "[(0,0)(1,0) segments 0][(2,0)(1,0) segments 1][(2,0)(3,0) segments 2]"},
      {"directed joins by end at the head and start at the tail",
       directed,
       {Seg(1, 0, 2, 0), Seg(0, 0, 1, 0), Seg(2, 0, 3, 0)},
       "[(0,0)(1,0)(2,0)(3,0) segments 1 0 2]"},
      {"a junction is never grown through",
       split,
       {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0), Seg(1, 0, 1, 1), Seg(2, 0, 3, 0)},
       "[(0,0)(1,0) segments 0][(1,0)(2,0)(3,0) segments 1 3][(1,0)(1,1) segments 2]"},
      {"a zero-length segment counts twice",
       split,
       {Seg(0, 0, 1, 0), Seg(1, 0, 1, 0), Seg(1, 0, 2, 0)},
       "[(0,0)(1,0) segments 0][(1,0)(1,0) closed segments 1][(1,0)(2,0) segments 2]"},
      {"whole-number rounding",
       coarse,
       {Seg(0.4f, 0, 1.4f, 0), Seg(0.6f, 0, 2, 0)},
       "[(0,0)(1,0)(2,0) segments]"},
      {"provenance marks turned segments",
       traced,
       {Seg(0, 0, 1, 0), Seg(2, 0, 1, 0), Seg(0, 1, 0, 0)},
       "[(0,1)(0,0)(1,0)(2,0) segments 2 0 1r]"},
      {"a loop is closed",
       traced,
       {Seg(0, 0, 10, 0), Seg(10, 0, 10, 10), Seg(10, 10, 0, 10), Seg(0, 10, 0, 0)},
       "[(0,10)(0,0)(10,0)(10,10)(0,10) closed segments 3 0 1 2]"},
  };
  for (const OptionCase& c : cases) {
    std::vector<JoinedPolyline> fast;
    std::vector<JoinedPolyline> model;
    geometry::JoinSegmentsWith(c.segments, c.options, fast);
    model::JoinSegmentsModelWith(c.segments, c.options, model);
    // The text ties the fast result to the hand-written one, and the next check ties the model to
    // the fast result, so an error common to both still shows.
    EXPECT_EQ(Describe(fast), c.expected) << c.name;
    EXPECT_TRUE(Same(fast, model)) << c.name << " (model): " << Describe(model);
  }
}

// A signed 16-bit counter stops at 32767, yet 70000 segments must give one polyline of 70001
// points: the start plus one per segment. Whole numbers of this size are exact in a float, so
// neighbouring ends match.
TEST(JoinSegmentsWith, NoSixteenBitLimitsAndBadDecimals) {
  std::vector<LineSegment> chain;
  for (int i = 0; i < 70000; ++i) {
    chain.push_back(Seg(static_cast<float>(i), 0, static_cast<float>(i + 1), 0));
  }
  std::vector<JoinedPolyline> polylines;
  geometry::JoinSegmentsWith(chain, JoinOptions{}, polylines);
  ASSERT_EQ(polylines.size(), 1u);
  EXPECT_EQ(polylines[0].pts.size(), 70001u);
  EXPECT_EQ(polylines[0].pts.back().x, 70000.0f);

  // The nearest values outside the accepted range, one on each side.
  for (const int decimals : {-1, 7}) {
    JoinOptions bad;
    bad.decimals = decimals;
    EXPECT_THROW(geometry::JoinSegmentsWith(chain, bad, polylines), std::invalid_argument)
        << decimals;
  }
}

}  // namespace
