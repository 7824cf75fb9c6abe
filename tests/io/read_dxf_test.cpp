// The DXF reader on drawings made here: where entities land (their own
// coordinate systems, block inserts), how curves become chords, what is
// skipped, left out or refused, and how features are numbered.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "geometry/number_text.h"
#include "io/readers.h"

namespace {

using geometry::NumberText;
using io::ReadDxfSegments;
using io::ReadResult;

std::string Dxf(const std::string& entities, const std::string& blocks = "") {
  std::string text = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n";
  if (!blocks.empty()) text += "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  return text + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

std::string Line(const std::string& x0, const std::string& y0, const std::string& x1,
                 const std::string& y1) {
  // Coordinates are passed as text and reach the reader digit for digit, which lets a case use
  // values such as 1e300. The LINE has no Z groups and takes 12 lines, which counts when an
  // expected error names a line further down.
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
  // Always on layer 0. Without groups 10 and 20 it lands at the origin, and without 41, 42 and 50
  // it is neither scaled nor turned.
  return "0\nINSERT\n8\n0\n2\n" + name + "\n" + groups;
}

// Every segment as "FID: x y - x y", with Z when the table has it, and its
// feature's layer after the FID when that is not 0.
std::string Segments(const ReadResult& read) {
  const io::SegmentTable& table = read.table;
  std::string text;
  for (std::size_t i = 0; i < table.segments.size(); ++i) {
    // feature[i] is a row of the feature table, not the FID. The two part ways once an entity is
    // left out: after a TEXT with number 3, the next line is row 3 but FID 4.
    text += std::to_string(table.featureIds[table.feature[i]]);
    // Column 0 of the attributes is the layer.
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
        // The Z values lie apart from the points, two for each segment: segment 3 has its start at
        // z[6] and its end at z[7].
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

// Compares text, so coordinates must come out exactly, also after a turn by 90 or 180 degrees,
// where plain sines and cosines would leave tiny remainders.
TEST(ReadDxf, EntitiesLandWhereCadProgramsDrawThem) {
  // Two LINE entities forming an L, so each insert gives two features. With no symmetry about
  // either axis, a mirroring, a turn or swapped scales change the result visibly.
  const std::string tick = Line("0", "0", "1", "0") + Line("1", "0", "1", "1");
  // An extrusion of (0, 0, -1) negates x and z and keeps y; one of (1, 0, 0) maps the entity's x,
  // y, z to the world's y, z, x, so elevation 2 becomes x = 2. An insert subtracts the base point,
  // scales, turns, then moves: (1, 1) scaled by 2 and 3 is (2, 3), turned 90 degrees (-3, 2),
  // moved by 10 (7, 2). Block names match whatever their case. In an array the columns advance
  // first.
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
      // Records the failure and goes on with the next case; comparing the empty result as well
      // would only add noise.
      ADD_FAILURE() << c.name << ": " << error.what();
      continue;
    }
    EXPECT_EQ(Segments(read), c.segments) << c.name;
  }
}

struct CurveCase {
  const char* name;
  std::string entity;
  // Steps of at most 4 degrees, so the angle over 4, rounded up: 90 / 4 = 22.5 gives 23, and 20 /
  // 4 gives 5. A spline goes by the turning of its control polygon, where 127 / 4 = 31.75 gives
  // 32.
  std::size_t chords;
  // NaN in any of these means it is not checked.
  double x0, y0, x1, y1;  // the first point and the last
  // A NaN radius leaves out the circle check for the whole case.
  double cx, cy, radius;  // every point lies on this circle
};

TEST(ReadDxf, CurvesAreChordsOfFourDegrees) {
  // NaN equals nothing, itself included, so it can't clash with a real coordinate, but it has to
  // be tested with isnan before any comparison.
  constexpr double kAny = std::nan("");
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
    // ASSERT, because front() and back() below need at least one segment. It also ends the whole
    // test, so the cases after a wrong count do not run.
    ASSERT_EQ(segments.size(), c.chords) << c.name;
    for (std::size_t i = 1; i < segments.size(); ++i) {
      // Equal to the last bit, not merely close: neighbouring chords must share their point, or
      // the curve would fall apart into pieces that do not touch.
      EXPECT_EQ(segments[i].pts[0].x, segments[i - 1].pts[1].x) << c.name << ", chord " << i;
      EXPECT_EQ(segments[i].pts[0].y, segments[i - 1].pts[1].y) << c.name << ", chord " << i;
    }
    const auto& first = segments.front().pts[0];
    const auto& last = segments.back().pts[1];
    const double want[4] = {c.x0, c.y0, c.x1, c.y1};
    const double got[4] = {first.x, first.y, last.x, last.y};
    for (int i = 0; i < 4; ++i) {
      if (!std::isnan(want[i])) {
        // Ends are exact too. The cosine of 90 degrees computed in doubles is about 6e-17, so the
        // quarter arc reaches x = 0 only if its end is set and not just computed.
        EXPECT_EQ(got[i], want[i]) << c.name << ", end coordinate " << i;
      }
    }
    if (std::isnan(c.radius)) continue;
    for (const auto& segment : segments) {
      // Only the far end of each chord is measured, as its near end is the far end of the chord
      // before. The tolerance allows for rounding at points between the ends.
      EXPECT_NEAR(std::hypot(segment.pts[1].x - c.cx, segment.pts[1].y - c.cy), c.radius, 1e-12)
          << c.name;
    }
  }
  // Arcs turn counterclockwise: the quarter arc's second point is above the
  // x axis, the mirrored one's too, at negative x.
  const ReadResult quarter =
      ReadDxfSegments(Dxf("0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n90\n"), "in.dxf");
  // The first of 23 steps is about 3.9 degrees, which puts y near 0.068. Counting chords and
  // measuring radii alone would not notice an arc run the wrong way round.
  EXPECT_GT(quarter.table.segments[0].pts[1].y, 0);
  // A positive bulge turns left: from (0.1, 0) to (2.1, 0) it passes below.
  const ReadResult half = ReadDxfSegments(
      Dxf("0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n10\n0.1\n20\n0\n42\n1\n10\n2.1\n20\n0\n"), "in.dxf");
  // Chord 22 of 0 to 44 ends 23 / 45 of the way through the half circle, at 92 degrees, where y is
  // about -0.999. A bulge turned to the wrong side would give +0.999.
  EXPECT_LT(half.table.segments[22].pts[1].y, -0.99);
}

struct OutcomeCase {
  const char* name;
  std::string dxf;
  bool strict;
  std::string outcome;  // the error, or the skipped summary and the warnings
};

// Success and refusal both become one string, so a drawing that is read although it should be
// refused shows up as a plain difference. The prefix "skipped: " stays when nothing was skipped,
// and each warning follows on a line of its own.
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
  // B0 holds a single line, and every level above multiplies it by across * across. The insert in
  // ENTITIES is a single one, so levels = 2 and across = 4 give 16 * 16 = 256 lines, and 4 levels
  // of 100 give 10^16.
  std::string blocks = Block("B0", Line("0", "0", "1", "0"));
  for (int i = 1; i <= levels; ++i) {
    const std::string n = std::to_string(across);
    // Groups 70 and 71 are the columns and rows. No spacing is given, as the tests built on this
    // look at counts, errors and numbering, not at places.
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
  // Searching from ENTITIES on passes over the inserts inside the blocks, which come earlier in
  // the file.
  const std::size_t at = dxf.find("0\nINSERT", dxf.find("ENTITIES"));
  return static_cast<std::size_t>(
             std::count(dxf.begin(), dxf.begin() + static_cast<long>(at), '\n')) +
         2;
}

TEST(ReadDxf, WhatIsSkippedLeftOutOrRefused) {
  // Bit 64 of the POLYLINE's group 70 makes it a polyface mesh, and 16 in the next drawing a
  // polygon mesh. The reader reports the two under separate names.
  const std::string polyface =
      "0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n70\n128\n71\n1\n72\n2\n73\n1\n0\nSEQEND\n8\n0\n";
  const std::string mesh =
      "0\nPOLYLINE\n8\n0\n66\n1\n70\n16\n71\n2\n72\n2\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n64\n"
      "0\nSEQEND\n8\n0\n";
  const std::string text = "0\nTEXT\n8\n0\n10\n0\n20\n0\n1\nhello\n";
  // 34 levels of blocks: the 33rd insert down, in B2, is one too many.
  const std::string deep = NestedArrays(33, 1);
  // Points and meshes are skipped, and strict turns them into errors. Text, dimensions, undefined
  // blocks and external references only give warnings, even with strict. Errors inside a block
  // name the line there, not the insert's, while the segment bound names the insert in ENTITIES. A
  // spline needs control points + degree + 1 knots, here 2 + 1 + 1 = 4. In the last case 1e300
  // scaled by 1e300 overflows to infinity.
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
           "this size: 64 a byte, at least 5000000, at most 134217728)"},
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

// Complements the refusal of NestedArrays(4, 100): below the bound no copy may be dropped.
TEST(ReadDxf, ArraysWithinTheBoundAreDrawnWhole) {
  // A 4 x 4 array of 4 x 4 arrays of one line: 256 features, in order.
  const ReadResult read = ReadDxfSegments(NestedArrays(2, 4), "in.dxf");
  EXPECT_EQ(read.table.segments.size(), 256u);
  EXPECT_EQ(read.table.featureIds.size(), 256u);
  // 256 features ending at FID 255 fit a numbering from 0 without gaps, where each copy of the
  // block's line counts as a feature.
  EXPECT_EQ(read.table.featureIds.back(), 255);
}

TEST(ReadDxf, BinaryDxfReadsAsItsAscii) {
  // The length is given because the mark ends in a zero byte: 18 letters and spaces, CR, LF, 0x1A
  // and 0 make 22. Without it the constructor would stop at the zero and drop it.
  std::string bytes("AutoCAD Binary DXF\r\n\x1a\0", 22);
  // Group codes are two bytes, copied as they lie in memory. Binary DXF is little-endian, so this
  // and the doubles below are right on a little-endian host.
  const auto code = [&](std::uint16_t c) { bytes.append(reinterpret_cast<const char*>(&c), 2); };
  const auto text = [&](std::uint16_t c, const std::string& v) {
    code(c);
    bytes += v;
    // Strings have no length in front; the zero byte ends them, and the next group code follows
    // directly.
    bytes.push_back('\0');
  };
  const auto real = [&](std::uint16_t c, double v) {
    code(c);
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  };
  // Neither a HEADER section nor a layer for the circle: the reader has to manage without them.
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
  // The circle starts at angle 0, at centre plus radius, 0.1 + 1. Exact equality shows that the
  // eight bytes of 0.1 came through unchanged.
  EXPECT_EQ(read.table.segments[0].pts[0].x, 1.1);
}

}  // namespace
