// The DXF reader on drawings made here: where entities land (their own
// coordinate systems, block inserts), how curves become chords, what is
// skipped, left out or refused, and how features are numbered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "geometry/number_text.h"
#include "io/dxf/curves.h"
#include "io/dxf/segment_bound.h"
#include "io/readers.h"

namespace {

// How the bound's message ends on this machine, whose memory sets its ceiling.
const std::string kCeiling =
    std::to_string(io::dxf::MachineSegmentCeiling()) + " for the memory this machine has)";

using geometry::NumberText;
using io::ReadResult;
using io::dxf::ReadDxfSegments;

std::string Dxf(const std::string& entities, const std::string& blocks = "") {
  std::string text = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n";
  if (!blocks.empty()) text += "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  return text + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// Takes the coordinates as text, so that a test decides the exact digits the reader sees. No Z
// groups (30, 31) are written.
std::string Line(const std::string& x0, const std::string& y0, const std::string& x1,
                 const std::string& y1) {
  return "0\nLINE\n8\n0\n10\n" + x0 + "\n20\n" + y0 + "\n11\n" + x1 + "\n21\n" + y1 + "\n";
}

// A block of the given entities, its base point at (x, y).
std::string Block(const std::string& name, const std::string& entities, const char* x = "0",
                  const char* y = "0") {
  return "0\nBLOCK\n8\n0\n2\n" + name + "\n70\n0\n10\n" + x + "\n20\n" + y + "\n30\n0\n" +
         entities + "0\nENDBLK\n8\n0\n";
}

// An INSERT of `name` with further groups ("41\n2\n" ...).
std::string Insert(const std::string& name, const std::string& groups = "") {
  // The further groups follow as code and value lines, each ending in a line break. Without any,
  // the block is placed once at the origin, unscaled and unturned.
  return "0\nINSERT\n8\n0\n2\n" + name + "\n" + groups;
}

// Every segment as "FID: x y - x y", with Z when the table has it, and its
// feature's layer after the FID when that is not 0.
std::string Segments(const ReadResult& read) {
  // Gives one line of text for each segment, in table order, so one string comparison checks
  // places, feature numbers, layers and order together.
  const io::SegmentTable& table = read.table;
  std::string text;
  for (std::size_t i = 0; i < table.segments.size(); ++i) {
    text += std::to_string(table.featureIds[table.feature[i]]);
    // Column 0 of the attributes holds the layer; std::get throws if it holds anything but a
    // string.
    const auto& layer = std::get<std::string>(table.value(table.feature[i], 0));
    text += (layer == "0" ? "" : " " + layer) + ":";
    for (int end = 0; end < 2; ++end) {
      const auto& p = table.segments[i].pts[end];
      // Appended piece by piece: GCC 12 at -O3 warns falsely about "x" + text.
      text += end ? " - " : " ";
      text += NumberText(p.x);
      text += ' ';
      text += NumberText(p.y);
      if (table.hasZ) {
        text += ' ';
        // Z values lie in an array of their own, two to a segment: segment 3's ends are at 6 and
        // 7.
        text += NumberText(table.z[2 * i + end]);
      }
    }
    text += "\n";
  }
  return text;
}

struct PlacementCase {
  const char* name;
  std::string dxf;
  std::string segments;  // as Segments() writes them
};

TEST(ReadDxf, EntitiesLandWhereCadProgramsDrawThem) {
  // An L of two lines, (0, 0) to (1, 0) to (1, 1). It has a direction and a side, so a turn, a
  // mirror and a scaling each give different text.
  const std::string tick = Line("0", "0", "1", "0") + Line("1", "0", "1", "1");
  // An extrusion of (0, 0, -1) turns x and z around and keeps y: (1, 2) lands at (-1, 2), and
  // elevation 3 at z = -3. An insert scales first, then turns, then moves: with scales 2 and 3, a
  // right angle and x = 10, the tick's (1, 1) becomes (2, 3), then (-3, 2), then (7, 2). Array
  // offsets are only turned, so a column spacing of 10 goes along y and a row spacing of 20 along
  // negative x, and the columns vary fastest.
  const PlacementCase cases[] = {
      {"a mirrored LWPOLYLINE (extrusion 0, 0, -1)",
       Dxf("0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n10\n1\n20\n2\n10\n3\n20\n2\n"
           "210\n0\n220\n0\n230\n-1\n"),
       "0: -1 2 - -3 2\n"},
      {"an OCS elevation tilted into x and y",
       Dxf("0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n38\n2\n10\n0\n20\n0\n10\n0\n20\n1\n"
           "210\n1\n220\n0\n230\n0\n"),
       "0: 2 0 0 - 2 0 1\n"},
      {"LINE and a 3-D POLYLINE are in world coordinates whatever their extrusion",
       Dxf(Line("1", "2", "3", "4") + "210\n0\n220\n0\n230\n-1\n" +
           "0\nPOLYLINE\n8\n0\n66\n1\n70\n8\n210\n0\n220\n0\n230\n-1\n"
           "0\nVERTEX\n8\n0\n10\n5\n20\n5\n30\n1\n70\n32\n"
           "0\nVERTEX\n8\n0\n10\n6\n20\n5\n30\n2\n70\n32\n0\nSEQEND\n8\n0\n"),
       "0: 1 2 0 - 3 4 0\n1: 5 5 1 - 6 5 2\n"},
      {"a 2-D POLYLINE lies at its elevation, mirrored by its extrusion",
       Dxf("0\nPOLYLINE\n8\n0\n66\n1\n10\n0\n20\n0\n30\n3\n70\n0\n210\n0\n220\n0\n230\n-1\n"
           "0\nVERTEX\n8\n0\n10\n1\n20\n1\n30\n0\n0\nVERTEX\n8\n0\n10\n2\n20\n1\n30\n0\n"
           "0\nSEQEND\n8\n0\n"),
       "0: -1 1 -3 - -2 1 -3\n"},
      {"a spline's frame points are not on it",
       Dxf("0\nPOLYLINE\n8\n0\n66\n1\n70\n4\n"
           "0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n16\n0\nVERTEX\n8\n0\n10\n1\n20\n0\n70\n8\n"
           "0\nVERTEX\n8\n0\n10\n2\n20\n1\n70\n8\n0\nVERTEX\n8\n0\n10\n9\n20\n9\n70\n16\n"
           "0\nSEQEND\n8\n0\n"),
       "0: 1 0 - 2 1\n"},
      {"an insert moves its block's base point to the insertion point",
       Dxf(Insert("tick", "10\n10\n20\n5\n"), Block("TICK", tick, "1", "0")),
       "0: 9 5 - 10 5\n1: 10 5 - 10 6\n"},
      {"scaled, then turned a right angle, exactly",
       Dxf(Insert("TICK", "10\n10\n20\n0\n41\n2\n42\n3\n50\n90\n"), Block("TICK", tick)),
       "0: 10 0 - 10 2\n1: 10 2 - 7 2\n"},
      {"an array's spacing turns with the insert but is not scaled",
       Dxf(Insert("TICK", "10\n0\n20\n0\n41\n5\n42\n5\n50\n90\n70\n2\n71\n2\n44\n10\n45\n20\n"),
           Block("TICK", Line("0", "0", "0", "0"))),
       "0: 0 0 - 0 0\n1: 0 10 - 0 10\n2: -20 0 - -20 0\n3: -20 10 - -20 10\n"},
      {"a mirrored insert",
       Dxf(Insert("TICK", "10\n10\n20\n0\n210\n0\n220\n0\n230\n-1\n"), Block("TICK", tick)),
       "0: -10 0 - -11 0\n1: -11 0 - -11 1\n"},
      {"nested inserts compose, outer last",
       Dxf(Insert("OUTER", "10\n100\n20\n0\n50\n180\n"),
           Block("TICK", tick) + Block("OUTER", Insert("TICK", "10\n10\n20\n0\n41\n-1\n"))),
       "0: 90 0 - 91 0\n1: 91 0 - 91 -1\n"},
      {"features are numbered in drawing order, each block entity one, a left out one too",
       Dxf(Line("0", "0", "1", "0") + Insert("TICK", "10\n5\n20\n0\n") +
               "0\nTEXT\n8\n0\n10\n0\n20\n0\n1\nnote\n" + Line("7", "7", "8", "8"),
           Block("TICK", tick)),
       "0: 0 0 - 1 0\n1: 5 0 - 6 0\n2: 6 0 - 6 1\n4: 7 7 - 8 8\n"},
      {"an insert's attributes belong to it",
       Dxf(Insert("TICK", "66\n1\n") + "0\nATTRIB\n8\n0\n1\nA1\n0\nATTRIB\n8\n0\n1\nA2\n" +
               "0\nSEQEND\n8\n0\n" + Line("5", "5", "6", "6"),
           Block("TICK", "0\nATTDEF\n8\n0\n2\nTAG\n" + Line("0", "0", "1", "0"))),
       "0: 0 0 - 1 0\n1: 5 5 - 6 6\n"},
      {"a block's entities on layer 0 are on their insert's layer, also nested",
       Dxf(std::string("0\nINSERT\n8\nWALLS\n2\nDOOR\n") +
               "0\nLINE\n8\nLEAVES\n10\n5\n20\n5\n11\n6\n21\n6\n",
           Block("DOOR", Line("0", "0", "1", "0") + "0\nINSERT\n8\n0\n2\nLEAF\n") +
               Block("LEAF", "0\nLINE\n8\nHINGES\n10\n0\n20\n0\n11\n0\n21\n1\n" +
                                 Line("0", "1", "1", "1"))),
       "0 WALLS: 0 0 - 1 0\n1 HINGES: 0 0 - 0 1\n2 WALLS: 0 1 - 1 1\n3 LEAVES: 5 5 - 6 6\n"},
      {"what follows EOF is no part of the drawing",
       Dxf(Line("0", "0", "1", "0")) + "exported by\n\x01\x02 garbage\n0\n", "0: 0 0 - 1 0\n"},
  };
  for (const PlacementCase& c : cases) {
    ReadResult read;
    try {
      read = ReadDxfSegments(c.dxf, "in.dxf");
    } catch (const io::InputError& error) {
      // A drawing that is refused counts as a failure of its own case only, and the remaining
      // cases still run.
      ADD_FAILURE() << c.name << ": " << error.what();
      continue;
    }
    EXPECT_EQ(Segments(read), c.segments) << c.name;
  }
}

struct CurveCase {
  const char* name;
  std::string entity;
  std::size_t chords;
  // NaN in any of these leaves that coordinate unchecked.
  double x0, y0, x1, y1;  // the first point and the last
  // A NaN radius means that the curve is no single circle and skips this check.
  double cx, cy, radius;  // every point lies on this circle
};

TEST(ReadDxf, CurvesAreChordsOfFourDegrees) {
  constexpr double kAny = std::nan("");
  // The number of chords is the turn divided by 4 degrees, rounded up: 90 / 4 = 22.5 gives 23, and
  // a full circle 90. A bulge is the tangent of a quarter of the arc's angle, so a bulge of 1 is
  // 180 degrees and 45 chords. For a spline the turn of its control polygon takes the angle's
  // place: 127 / 4 = 31.75 gives 32.
  const CurveCase cases[] = {
      {"a quarter arc: 22.5 steps make 23 chords, its ends on the axes",
       "0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n90\n", 23, 1, 0, 0, 1, 0, 0, 1},
      {"an arc through 0 degrees", "0\nARC\n8\n0\n10\n1\n20\n1\n40\n2\n50\n350\n51\n10\n", 5, kAny,
       kAny, kAny, kAny, 1, 1, 2},
      {"an arc of less than 4 degrees is one chord",
       "0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n1\n", 1, 1, 0, kAny, kAny, 0, 0, 1},
      {"a circle closes on its first point", "0\nCIRCLE\n8\n0\n10\n5\n20\n0\n40\n1\n", 90, 6, 0, 6,
       0, 5, 0, 1},
      {"a mirrored arc runs clockwise in the world",
       "0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n90\n210\n0\n220\n0\n230\n-1\n", 23, -1, 0, 0,
       1, 0, 0, 1},
      {"a bulge of 1 is a half circle, its vertices as given",
       "0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n10\n0.1\n20\n0\n42\n1\n10\n2.1\n20\n0\n", 45, 0.1, 0,
       2.1, 0, 1.1, 0, 1},
      {"a closed polyline's last bulge bends its closing segment",
       "0\nLWPOLYLINE\n8\n0\n90\n2\n70\n1\n10\n0\n20\n0\n10\n2\n20\n0\n42\n-1\n", 1 + 45, 0, 0, 0,
       0, kAny, kAny, kAny},
      {"a full ellipse",
       "0\nELLIPSE\n8\n0\n10\n0\n20\n0\n11\n2\n21\n0\n40\n0.5\n41\n0\n42\n6.283185307179586\n", 90,
       2, 0, 2, 0, kAny, kAny, kAny},
      {"a cubic spline: its control polygon turns 127 degrees, its ends are its end points",
       "0\nSPLINE\n8\n0\n70\n8\n71\n3\n72\n8\n73\n4\n40\n0\n40\n0\n40\n0\n40\n0\n"
       "40\n1\n40\n1\n40\n1\n40\n1\n10\n0.1\n20\n0\n10\n1\n20\n2\n10\n3\n20\n2\n10\n4.1\n"
       "20\n0\n",
       32, 0.1, 0, 4.1, 0, kAny, kAny, kAny},
      {"a spline of degree 1 is its control polygon",
       "0\nSPLINE\n8\n0\n71\n1\n40\n0\n40\n0\n40\n1\n40\n2\n40\n2\n10\n0.1\n20\n0\n10\n1.1\n"
       "20\n0\n10\n1.1\n20\n1\n",
       2, 0.1, 0, 1.1, 1, kAny, kAny, kAny},
      {"a rational quadratic spline is an exact quarter circle",
       "0\nSPLINE\n8\n0\n71\n2\n40\n0\n40\n0\n40\n0\n40\n1\n40\n1\n40\n1\n41\n1\n"
       "41\n0.7071067811865476\n41\n1\n10\n1\n20\n0\n10\n1\n20\n1\n10\n0\n20\n1\n",
       23, 1, 0, 0, 1, 0, 0, 1},
  };
  for (const CurveCase& c : cases) {
    const ReadResult read = ReadDxfSegments(Dxf(c.entity), "in.dxf");
    const auto& segments = read.table.segments;
    // An assertion, as front() and back() below need at least one segment.
    ASSERT_EQ(segments.size(), c.chords) << c.name;
    for (std::size_t i = 1; i < segments.size(); ++i) {
      // Exact equality: a chord must start on the very double where the one before it ended, or
      // the pieces would no longer join into one line.
      EXPECT_EQ(segments[i].pts[0].x, segments[i - 1].pts[1].x) << c.name << ", chord " << i;
      EXPECT_EQ(segments[i].pts[0].y, segments[i - 1].pts[1].y) << c.name << ", chord " << i;
    }
    const auto& first = segments.front().pts[0];
    const auto& last = segments.back().pts[1];
    const double want[4] = {c.x0, c.y0, c.x1, c.y1};
    const double got[4] = {first.x, first.y, last.x, last.y};
    for (int i = 0; i < 4; ++i) {
      // The test must use isnan, because NaN compares unequal to every value and EXPECT_EQ would
      // fail.
      if (!std::isnan(want[i])) {
        EXPECT_EQ(got[i], want[i]) << c.name << ", end coordinate " << i;
      }
    }
    if (std::isnan(c.radius)) continue;
    for (const auto& segment : segments) {
      // Only second ends are measured; from chord 1 on, the first end has been shown equal to the
      // second end before it.
      EXPECT_NEAR(std::hypot(segment.pts[1].x - c.cx, segment.pts[1].y - c.cy), c.radius, 1e-12)
          << c.name;
    }
  }
  // Arcs turn counterclockwise: the quarter arc's second point is above the
  // x axis, the mirrored one's too, at negative x.
  const ReadResult quarter =
      ReadDxfSegments(Dxf("0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n90\n"), "in.dxf");
  // The point after (1, 0); a quarter arc drawn the wrong way round would go below the axis here.
  EXPECT_GT(quarter.table.segments[0].pts[1].y, 0);
  // A positive bulge turns left: from (0.1, 0) to (2.1, 0) it passes below.
  const ReadResult half = ReadDxfSegments(
      Dxf("0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n10\n0.1\n20\n0\n42\n1\n10\n2.1\n20\n0\n"), "in.dxf");
  // Chord 22 of 45 ends 23 / 45 of the way round, at 92 degrees of the half circle, just past its
  // lowest point: y is about -0.9994.
  EXPECT_LT(half.table.segments[22].pts[1].y, -0.99);
}

// The points of a one-entity drawing's single path, in order.
std::vector<io::dxf::Point3> PathPoints(const ReadResult& read) {
  // Takes the first segment's start and then each segment's second end, so n chords give n + 1
  // points. It holds only for a connected path, as the starts of later segments are not looked at.
  // Z is set to 0.
  std::vector<io::dxf::Point3> points;
  for (const auto& segment : read.table.segments) {
    if (points.empty()) points.push_back({segment.pts[0].x, segment.pts[0].y, 0});
    points.push_back({segment.pts[1].x, segment.pts[1].y, 0});
  }
  return points;
}

// In long double, so that the expected point's own rounding error stays small beside the ulp
// allowed to the reader.
struct TruePoint {
  long double x, y;
};

struct ChordPointCase {
  const char* name;
  std::string entity;
  std::size_t chords;
  // Point i of the chords on the true curve, in long double; the chords'
  // parameters are doubles as a drawing's numbers are.
  std::function<TruePoint(std::size_t i)> truth;
  // One allowance for a whole case, not one for each coordinate: a coordinate near 0 can be the
  // difference of larger terms and carries their rounding.
  double scale;  // the size of the terms, for an ulp of the result
  // Points whose coordinates are doubles exactly, which the chords must hit
  // (NaN: any).
  std::vector<std::pair<std::size_t, TruePoint>> exact;
};

TEST(ReadDxf, ChordPointsAreTheTrueCurvesToAnUlp) {
  constexpr long double kAny = NAN;
  constexpr long double kRadians = 3.14159265358979323846264338327950288L / 180;
  // The parameter of chord point i of n over `sweep` from `from`, as the
  // reader steps it, in doubles.
  const auto step = [](double from, double sweep, std::size_t i, std::size_t n) {
    // The product is formed before the division, and in doubles, because the parameter must come
    // out as the reader's does; only the point computed from it is under test. For the arc from 30
    // degrees, point 15 of 30 is at 30 + 120 * 15 / 30 = 90, the top.
    return from + sweep * static_cast<double>(i) / static_cast<double>(n);
  };
  const auto onArc = [&](long double cx, long double cy, long double r, double from, double sweep,
                         std::size_t n) {
    // Captures by copy, since the function returned is called long after onArc's parameters are
    // gone.
    return [=](std::size_t i) {
      const long double a = step(from, sweep, i, n) * kRadians;
      return TruePoint{cx + r * std::cos(a), cy + r * std::sin(a)};
    };
  };
  // A bulge of 0.5 from (0, 0) to (4, 0): its center, radius and angles.
  const long double included = 4 * std::atan(0.5L);
  // The centre's distance from the chord, as a share of the chord's length: (1 - b^2) / (4 * b),
  // whose divisor is 2 for b = 0.5. That gives 0.375, and with a length of 4 the centre is (2,
  // 1.5) and the radius 2.5.
  const long double off = (1 - 0.25L) / 2;
  const long double bulgeCx = 2, bulgeCy = 4 * off;
  const long double bulgeR = std::hypot(bulgeCx, bulgeCy);
  // The direction from the centre back to the first vertex, (0, 0), where the arc begins.
  const long double bulgeStart = std::atan2(-bulgeCy, -bulgeCx);
  // The drawing gives an ellipse's parameters in radians, and here they become degrees in doubles
  // before they are stepped. The sweep is about 126 degrees, hence 32 chords.
  const double ellipseFrom = 0.3 * (180 / std::numbers::pi);
  const double ellipseSweep = 2.5 * (180 / std::numbers::pi) - ellipseFrom;
  const ChordPointCase cases[] = {
      {"an arc from 30 to 150 degrees: its ends and top on exact values",
       "0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n30\n51\n150\n",
       30,
       onArc(0, 0, 1, 30, 120, 30),
       1,
       {{0, {kAny, 0.5}}, {15, {0, 1}}, {30, {kAny, 0.5}}}},
      {"an arc far from the origin, 100.5 degrees of sweep",
       "0\nARC\n8\n0\n10\n-5000.25\n20\n1234.5\n40\n750.125\n50\n12.5\n51\n113\n",
       26,
       onArc(-5000.25L, 1234.5L, 750.125L, 12.5, 100.5, 26),
       8192,
       {}},
      {"a circle",
       "0\nCIRCLE\n8\n0\n10\n7\n20\n3\n40\n1.5\n",
       90,
       onArc(7, 3, 1.5L, 0, 360, 90),
       8,
       {{0, {8.5L, 3}}, {45, {5.5L, 3}}, {90, {8.5L, 3}}}},
      {"an elliptical arc",
       "0\nELLIPSE\n8\n0\n10\n1\n20\n2\n11\n3\n21\n1\n40\n0.5\n41\n0.3\n42\n2.5\n",
       32,
       [&](std::size_t i) {
         const long double t = step(ellipseFrom, ellipseSweep, i, 32) * kRadians;
         // Minor axis: the major one turned a right angle and halved.
         return TruePoint{1 + 3 * std::cos(t) - 0.5L * std::sin(t),
                          2 + std::cos(t) + 1.5L * std::sin(t)};
       },
       8,
       {}},
      {"a bulge of 0.5, its vertices as given",
       "0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n10\n0\n20\n0\n42\n0.5\n10\n4\n20\n0\n",
       27,
       [&](std::size_t i) {
         // The included angle is 4 * atan(0.5), about 106.3 degrees, and a quarter of that rounded
         // up gives the 27 chords.
         const long double a = bulgeStart + included * i / 27;
         return TruePoint{bulgeCx + bulgeR * std::cos(a), bulgeCy + bulgeR * std::sin(a)};
       },
       8,
       {{0, {0, 0}}, {27, {4, 0}}}},
      {"a cubic spline of one span, its ends its end control points",
       "0\nSPLINE\n8\n0\n71\n3\n40\n0\n40\n0\n40\n0\n40\n0\n40\n1\n40\n1\n40\n1\n40\n1\n"
       "10\n0.1\n20\n0\n10\n1\n20\n2\n10\n3\n20\n2\n10\n4.1\n20\n0\n",
       32,
       [](std::size_t i) {
         const long double u = static_cast<double>(i) / 32, v = 1 - u;
         // The Bernstein weights of the four control points. In y the first and last control
         // points are 0, so only the two middle weights appear below.
         const long double b[4] = {v * v * v, 3 * u * v * v, 3 * u * u * v, u * u * u};
         return TruePoint{b[0] * 0.1L + b[1] * 1 + b[2] * 3 + b[3] * 4.1L, b[1] * 2 + b[2] * 2};
       },
       8,
       {{0, {0.1L, 0}}, {32, {4.1L, 0}}}},
  };
  for (const ChordPointCase& c : cases) {
    const std::vector<io::dxf::Point3> points =
        PathPoints(ReadDxfSegments(Dxf(c.entity), "in.dxf"));
    // An assertion, since the exact points below are looked up by index.
    ASSERT_EQ(points.size(), c.chords + 1) << c.name;
    // For a scale of 8 this is 2^-49, about 1.8e-15, the spacing of doubles between 8 and 16.
    const double ulp = std::ldexp(c.scale, -52);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const TruePoint want = c.truth(i);
      EXPECT_LE(std::abs(points[i].x - want.x), ulp) << c.name << ", point " << i;
      EXPECT_LE(std::abs(points[i].y - want.y), ulp) << c.name << ", point " << i;
    }
    for (const auto& [i, want] : c.exact) {
      // Only x can be left open; y is compared for each point listed. At 30 degrees, for instance,
      // y is 0.5 exactly, while x is an irrational number.
      if (!std::isnan(want.x)) {
        EXPECT_EQ(points[i].x, static_cast<double>(want.x)) << c.name << ", point " << i;
      }
      EXPECT_EQ(points[i].y, static_cast<double>(want.y)) << c.name << ", point " << i;
    }
  }
}

// The reader's bound on segments is worth only as much as the counts made beforehand, so counting
// and drawing must agree, also for turns near zero, near a full circle and between equal points.
TEST(ReadDxf, CountedChordsAreTheChordsMade) {
  using io::dxf::Point3;
  struct BulgeCase {
    const char* name;
    Point3 from, to;
    double bulge;
  };
  const BulgeCase bulges[] = {
      {"straight", {0, 0, 0}, {1, 0, 0}, 0},
      {"a half circle", {0, 0, 0}, {2, 0, 0}, 1},
      {"nearly a full circle, clockwise", {0, 0, 0}, {1, 1, 0}, -1e9},
      {"a sliver", {0, 0, 0}, {1, 0, 0}, 1e-9},
      {"between equal points", {3, 3, 0}, {3, 3, 5}, 0.7},
  };
  for (const BulgeCase& c : bulges) {
    std::vector<Point3> out;
    io::dxf::AppendBulge(c.from, c.to, c.bulge, out);
    // AppendBulge leaves out the starting point, so the points it adds are as many as the chords.
    EXPECT_EQ(out.size(), io::dxf::ChordsOfBulge(c.from, c.to, c.bulge)) << c.name;
  }
  struct SplineCase {
    const char* name;
    int degree;
    // A spline needs one knot for each control point and degree + 1 more: the seven points of the
    // zigzag take 11 knots at degree 3, 10 at degree 2 and 9 at degree 1.
    std::vector<double> knots;
    std::vector<Point3> controls;
  };
  const std::vector<Point3> zigzag = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0},
                                      {4, 0, 0}, {5, 1, 0}, {6, 0, 0}};
  const SplineCase splines[] = {
      {"clamped cubic", 3, {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4}, zigzag},
      {"unclamped with an empty span", 2, {0, 1, 2, 2, 3, 4, 5, 6, 7, 8}, zigzag},
      {"degree 1", 1, {0, 0, 1, 2, 3, 4, 5, 6, 6}, zigzag},
  };
  for (const SplineCase& c : splines) {
    const std::vector<std::size_t> spans = io::dxf::SplineSpanChords(c.degree, c.knots, c.controls);
    std::vector<Point3> out;
    // The empty braces stand for no weights. The spans' chord counts are handed over from the step
    // before, so the two calls must get the same knots and control points.
    io::dxf::AppendSpline(c.degree, c.knots, c.controls, {}, spans, out);
    // Unlike AppendBulge, this also writes the curve's first point, hence the + 1.
    EXPECT_EQ(out.size(), io::dxf::SegmentsOfSpline(spans) + 1) << c.name;
  }
}

struct OutcomeCase {
  const char* name;
  std::string dxf;
  bool strict;
  std::string outcome;  // the error, or the skipped summary and the warnings
};

// Turns a read into one string, whether it succeeds or fails, so that one table can hold both.
// Exceptions other than InputError pass through and fail the test.
std::string Outcome(const std::string& dxf, bool strict) {
  try {
    const ReadResult read = ReadDxfSegments(dxf, "in.dxf", {.strict = strict});
    std::string text = "skipped: " + read.skipped.summary();
    for (const std::string& warning : read.warnings) text += "\n" + warning;
    return text;
  } catch (const io::InputError& error) {
    return error.what();
  }
}

std::string BlockName(int level) {
  std::string name(1, 'B');
  name += std::to_string(level);
  return name;
}

// Blocks that each insert the previous one `across` by `across` times.
std::string NestedArrays(int levels, int across) {
  // B0 holds a single line, and each level above multiplies it by across * across. Two levels of 4
  // give 16 * 16 = 256 lines, and four levels of 100 would give 10^16.
  std::string blocks = Block("B0", Line("0", "0", "1", "0"));
  for (int i = 1; i <= levels; ++i) {
    const std::string n = std::to_string(across);
    std::string counts = "70\n";
    counts += n;
    counts += "\n71\n";
    counts += n;
    counts += '\n';
    blocks += Block(BlockName(i), Insert(BlockName(i - 1), counts));
  }
  return Dxf(Insert(BlockName(levels)), blocks);
}

// The line of the ENTITIES section's first INSERT (its value), where the count is over.
std::size_t LineOfInsert(const std::string& dxf) {
  // Searches from ENTITIES on, because the blocks before it contain inserts too. The line breaks
  // counted are the lines before the group; one more is its code line and the second its value,
  // which is the line the reader reports.
  const std::size_t at = dxf.find("0\nINSERT", dxf.find("ENTITIES"));
  return static_cast<std::size_t>(
             std::count(dxf.begin(), dxf.begin() + static_cast<long>(at), '\n')) +
         2;
}

TEST(ReadDxf, WhatIsSkippedLeftOutOrRefused) {
  // Bit 64 of group 70 marks a polyface mesh, and bit 16, in the next string, a polygon mesh.
  const std::string polyface =
      "0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n70\n128\n71\n1\n72\n2\n73\n1\n0\nSEQEND\n8\n0\n";
  const std::string mesh =
      "0\nPOLYLINE\n8\n0\n66\n1\n70\n16\n71\n2\n72\n2\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n64\n"
      "0\nSEQEND\n8\n0\n";
  const std::string text = "0\nTEXT\n8\n0\n10\n0\n20\n0\n1\nhello\n";
  // 34 levels of blocks: the 33rd insert down, in B2, is one too many.
  const std::string deep = NestedArrays(33, 1);
  const OutcomeCase cases[] = {
      {"meshes are faces", Dxf(polyface + mesh + polyface), false,
       "skipped: 2 POLYLINE (polyface mesh), 1 POLYLINE (polygon mesh)"},
      {"a mesh with --strict", Dxf(polyface), true,
       "in.dxf:16:1: POLYLINE (polyface mesh) is not a line (--strict takes lines only)"},
      {"a point in an inserted block, once per insert",
       Dxf(Insert("P", "70\n3\n"), Block("P", "0\nPOINT\n8\n0\n10\n0\n20\n0\n")), false,
       "skipped: 3 POINT"},
      {"a point in an inserted block with --strict",
       Dxf(Insert("P"), Block("P", "0\nPOINT\n8\n0\n10\n0\n20\n0\n")), true,
       "in.dxf:30:1: POINT is not a line (--strict takes lines only)"},
      {"text, dimensions, attributes, missing blocks and external references are named",
       Dxf(text + text + "0\nDIMENSION\n8\n0\n2\n*D1\n" + Insert("GONE") + Insert("X", "66\n1\n") +
               "0\nATTRIB\n8\n0\n1\nv\n0\nSEQEND\n8\n0\n",
           "0\nBLOCK\n8\n0\n2\nX\n70\n4\n1\nother.dwg\n0\nENDBLK\n8\n0\n"),
       true,
       "skipped: \nleft out 2 TEXT, 1 DIMENSION, 1 ATTRIB: the DXF reader reads LINE, "
       "LWPOLYLINE, POLYLINE, ARC, CIRCLE, ELLIPSE, SPLINE and INSERT\n"
       "left out inserts of blocks the drawing does not define: 1 'GONE'\n"
       "left out inserts of external references, blocks drawn in other files: 1 'X'"},
      {"a block never inserted is never drawn nor read",
       Dxf(Line("0", "0", "1", "0"), Block("UNUSED", text + "0\nLINE\n10\nword\n")), false,
       "skipped: "},
      {"a block that inserts itself", Dxf(Insert("A"), Block("A", Insert("a"))), false,
       "in.dxf:30:1: block 'A' inserts itself"},
      {"a cycle through two blocks",
       Dxf(Insert("A"), Block("A", Insert("B")) + Block("B", Insert("A"))), false,
       "in.dxf:54:1: block 'A' inserts itself"},
      {"inserts nested too deep", deep, false,
       "in.dxf:88:1: block inserts nest more than 32 levels deep"},
      {"nested arrays past the bound fail before they are drawn", NestedArrays(4, 100), false,
       "in.dxf:" + std::to_string(LineOfInsert(NestedArrays(4, 100))) +
           ":1: block inserts expand to more than 5000000 segments (the most for a drawing of "
           "this size: 64 a byte, at least 5000000, at most " +
           kCeiling},
      {"a spline with too few knots",
       Dxf("0\nSPLINE\n8\n0\n71\n1\n40\n0\n40\n1\n10\n0\n20\n0\n10\n1\n20\n0\n"), false,
       "in.dxf:16:1: SPLINE of degree 1 with 2 control points needs 4 knots (group 40), not 2"},
      {"a spline of fit points only is left out",
       Dxf("0\nSPLINE\n8\n0\n71\n3\n11\n0\n21\n0\n11\n1\n21\n1\n"), false,
       "skipped: \nleft out 1 SPLINE (fit points only): the DXF reader reads LINE, LWPOLYLINE, "
       "POLYLINE, ARC, CIRCLE, ELLIPSE, SPLINE and INSERT"},
      {"a block without its ENDBLK",
       Dxf(Line("0", "0", "1", "0"), "0\nBLOCK\n8\n0\n2\nA\n" + Line("0", "0", "1", "0")), false,
       "in.dxf:16:1: BLOCK without its ENDBLK"},
      {"an extrusion direction of length 0",
       Dxf("0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1\n210\n0\n220\n0\n230\n0\n"), false,
       "in.dxf:16:1: CIRCLE with an extrusion direction (210, 220, 230) of 0"},
      {"an insert that puts a point past the doubles",
       Dxf(Insert("T", "41\n1e300\n"), Block("T", Line("0", "0", "1e300", "0"))), false,
       "in.dxf:30:1: a point of this entity is not finite where the drawing puts it"},
  };
  for (const OutcomeCase& c : cases) EXPECT_EQ(Outcome(c.dxf, c.strict), c.outcome) << c.name;
}

// The line of the value of the first `entity` of the ENTITIES section.
std::size_t LineOfFirst(const std::string& dxf, const std::string& entity) {
  // The line break after the name makes the whole value match, so that a longer name starting the
  // same way is not taken for it.
  const std::size_t at = dxf.find("0\n" + entity + "\n", dxf.find("ENTITIES"));
  return static_cast<std::size_t>(
             std::count(dxf.begin(), dxf.begin() + static_cast<long>(at), '\n')) +
         2;
}

// The text ends with kCeiling, which also closes the bracket opened here.
std::string PastTheBound(const std::string& dxf, const std::string& entity, std::uint64_t most) {
  return "in.dxf:" + std::to_string(LineOfFirst(dxf, entity)) + ":1: " + entity +
         " takes the drawing past " + std::to_string(most) +
         " segments (the most for a drawing of this size: 64 a byte, at least 5000000, at most " +
         kCeiling;
}

TEST(ReadDxf, EveryEntityCountsTowardTheBound) {
  // Inserts that give 5,000,000 segments, the bound of a small drawing, are
  // counted first; an entity with any segment before them is then one too
  // many, refused at its place before anything is drawn.
  const std::string atTheBound = Insert("B0", "70\n2500\n71\n2000\n");
  const std::string blocks = Block("B0", Line("0", "0", "1", "0"));
  struct EntityCase {
    const char* type;
    std::string entity;
  };
  // One entity of each kind the reader draws, besides INSERT, each giving at least one segment.
  const EntityCase cases[] = {
      {"LINE", Line("0", "0", "1", "1")},
      {"LWPOLYLINE", "0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n10\n0\n20\n0\n42\n1\n10\n1\n20\n0\n"},
      {"POLYLINE",
       "0\nPOLYLINE\n8\n0\n66\n1\n70\n0\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n0\nVERTEX\n8\n0\n10\n1\n"
       "20\n1\n0\nSEQEND\n8\n0\n"},
      {"ARC", "0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n90\n"},
      {"CIRCLE", "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1\n"},
      {"ELLIPSE", "0\nELLIPSE\n8\n0\n10\n0\n20\n0\n11\n2\n21\n0\n40\n0.5\n"},
      {"SPLINE",
       "0\nSPLINE\n8\n0\n71\n1\n40\n0\n40\n0\n40\n1\n40\n1\n10\n0\n20\n0\n10\n1\n20\n0\n"},
  };
  for (const EntityCase& c : cases) {
    // The entity stands before the inserts, yet it is the one refused, which shows that the
    // inserts' segments were counted first.
    const std::string dxf = Dxf(c.entity + atTheBound, blocks);
    // At 64 segments a byte a drawing would need more than 78,125 bytes to be allowed over
    // 5,000,000; these are far smaller, so the lower limit applies.
    EXPECT_EQ(Outcome(dxf, false), PastTheBound(dxf, c.type, 5'000'000)) << c.type;
  }
}

// The most memory this process has held, in bytes.
std::uint64_t PeakMemory() {
  // The system keeps this as a high-water mark that does not fall when memory is freed, so only
  // growth between two calls says anything.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

TEST(ReadDxf, ASplineOfTooManyChordsIsRefusedBeforeAnyIsMade) {
  // Degree 11, control points back and forth on a line: each span's points
  // turn 10 times 180 degrees, 450 chords, so that 300,000 of them (4.5 MB)
  // would make 135 million segments, past the most any drawing may give.
  constexpr int kControls = 300'000;
  std::string spline = "0\nSPLINE\n8\n0\n71\n11\n";
  // The knots number 300,012, the control points plus the degree plus 1; with any other number the
  // spline would be refused for its knots and not for its size.
  for (int i = 0; i < kControls + 12; ++i) spline += "40\n" + std::to_string(i) + "\n";
  for (int i = 0; i < kControls; ++i) spline += i % 2 == 0 ? "10\n0\n" : "10\n1\n";
  const std::string dxf = Dxf(spline);
  // Read after the text has been built, so that the drawing itself does not count as growth.
  const std::uint64_t before = PeakMemory();
  // At 64 a byte, 4.5 MB would allow about 288 million segments, so it is the machine's ceiling
  // that refuses this one.
  EXPECT_EQ(Outcome(dxf, false), PastTheBound(dxf, "SPLINE", io::dxf::MachineSegmentCeiling()));
  // Its points alone would take 3 GB.
  EXPECT_LT(PeakMemory() - before, std::uint64_t{1} << 30);
}

TEST(ReadDxf, ArraysWithinTheBoundAreDrawnWhole) {
  // A 4 x 4 array of 4 x 4 arrays of one line: 256 features, in order.
  const ReadResult read = ReadDxfSegments(NestedArrays(2, 4), "in.dxf");
  // One line, 16 times in each B1 and 16 of those in B2. Each copy is a feature of its own, so the
  // last number is 255.
  EXPECT_EQ(read.table.segments.size(), 256u);
  EXPECT_EQ(read.table.featureIds.size(), 256u);
  EXPECT_EQ(read.table.featureIds.back(), 255);
}

TEST(ReadDxf, BinaryDxfReadsAsItsAscii) {
  // The length is given because the mark ends in a zero byte, at which a plain C string would
  // stop: 18 letters and spaces, CR, LF, 0x1A and 0.
  std::string bytes("AutoCAD Binary DXF\r\n\x1a\0", 22);
  // Group codes take two bytes, copied in the machine's own order, which matches the format on a
  // little-endian machine.
  const auto code = [&](std::uint16_t c) { bytes.append(reinterpret_cast<const char*>(&c), 2); };
  // A text value ends with a zero byte, while a real is eight bytes with nothing after it.
  const auto text = [&](std::uint16_t c, const std::string& v) {
    code(c);
    bytes += v;
    bytes.push_back('\0');
  };
  const auto real = [&](std::uint16_t c, double v) {
    code(c);
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  };
  text(0, "SECTION");
  text(2, "ENTITIES");
  text(0, "CIRCLE");
  real(10, 0.1);
  real(20, 0);
  real(40, 1);
  text(0, "ENDSEC");
  text(0, "EOF");
  const ReadResult read = ReadDxfSegments(bytes, "in.dxf");
  ASSERT_EQ(read.table.segments.size(), 90u);
  // The circle starts at angle 0, at 0.1 + 1. The centre went in as the bits of a double, so the
  // comparison can be exact.
  EXPECT_EQ(read.table.segments[0].pts[0].x, 1.1);
}

}  // namespace
