// The writers on a drawing of polygons: a polygon with a hole, a second one,
// collected into a MultiPolygon, with Z, and with a line left over beside
// them; every split of the output gives the one-piece bytes.
#include <gtest/gtest.h>

#include <string>

#include "io/pieces/write_split.h"
#include "io/writers.h"
#include "testing/polygon_drawing.h"

namespace {

using io::Format;
using polygon_test::MakePolygonDrawing;
using polygon_test::PolygonShape;

// Builds the drawing anew on every call, so that two results can differ only through the format,
// the shape or the split. When the split has a drain, the string returned holds just what the
// drain has not taken away.
std::string Written(Format format, const PolygonShape& shape,
                    const io::pieces::WriteSplit& split = {}) {
  std::string out;
  // What MakePolygonDrawing returns lives until this statement ends, so drawing() may refer into
  // it while the writer runs. Storing drawing() alone in a variable first could leave it dangling.
  io::WritePolylines(format, MakePolygonDrawing(shape).drawing(), out, split);
  return out;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search goes on one character after the last match, not after its end, so overlapping
  // matches count too: "aa" is found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Every ring repeats its first point at the end. The shell and the hole have 4 segments each and
// the triangle 3, which makes the 11 vertices and, with the left over line, the 12 segments that
// the DXF and SVG tests count.
const char* const kSquare = "(0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2)";
const char* const kTriangle = "(20.5 0, 30 0, 20.5 10, 20.5 0)";
const char* const kSquareJson =
    "[[[0,0],[10,0],[10,10],[0,10],[0,0]],[[2,2],[2,4],[4,4],[4,2],[2,2]]]";
const char* const kTriangleJson = "[[[20.5,0],[30,0],[20.5,10],[20.5,0]]]";

struct TextCase {
  const char* name;
  Format format;
  // Braced in the order Z, collected, line left over. Flags left off the end are false, so {true}
  // is Z alone and {false, false, true} the line alone.
  PolygonShape shape;
  std::string expected;
};

TEST(WritePolygons, TextFormatsWriteRingsHolesCollectionsAndZ) {
  // Strings rather than the char pointers themselves, because "POLYGON (" + kSquare would add two
  // pointers and not compile.
  const std::string square = kSquare, triangle = kTriangle;
  const std::string squareJson = kSquareJson, triangleJson = kTriangleJson;
  // Each Z expected here is x + y, as in 20.5 10 30.5, so a Z given to the wrong vertex shows. In
  // GeoJSON a collected feature carries the first polygon's attributes (a, 1), and only the line
  // has a "closed" property.
  const TextCase cases[] = {
      {"wkt, a polygon with a hole and one without",
       Format::kWkt,
       {},
       "POLYGON (" + square + ")\nPOLYGON (" + triangle + ")\n"},
      {"wkt, the line left over after them",
       Format::kWkt,
       {false, false, true},
       "POLYGON (" + square + ")\nPOLYGON (" + triangle + ")\nLINESTRING (10 10, 20.5 10)\n"},
      {"wkt, collected",
       Format::kWkt,
       {false, true, true},
       "MULTIPOLYGON ((" + square + "), (" + triangle + "))\nMULTILINESTRING ((10 10, 20.5 10))\n"},
      {"wkt with Z",
       Format::kWkt,
       {true},
       "POLYGON Z ((0 0 0, 10 0 10, 10 10 20, 0 10 10, 0 0 0), (2 2 4, 2 4 6, 4 4 8, 4 2 6, 2 2 "
       "4))\nPOLYGON Z ((20.5 0 20.5, 30 0 30, 20.5 10 30.5, 20.5 0 20.5))\n"},
      {"csv, a WKT column",
       Format::kCsv,
       {false, false, true},
       "index,wkt\n0,\"POLYGON (" + square + ")\"\n1,\"POLYGON (" + triangle +
           ")\"\n2,\"LINESTRING (10 10, 20.5 10)\"\n"},
      {"geojson",
       Format::kGeoJson,
       {false, false, true},
       "{\"type\":\"FeatureCollection\",\"features\":[\n"
       "{\"type\":\"Feature\",\"properties\":{\"index\":0,\"name\":\"a\",\"n\":1},\"geometry\":{"
       "\"type\":\"Polygon\",\"coordinates\":" +
           squareJson +
           "}},\n"
           "{\"type\":\"Feature\",\"properties\":{\"index\":1,\"name\":\"b\",\"n\":2},"
           "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":" +
           triangleJson +
           "}},\n"
           "{\"type\":\"Feature\",\"properties\":{\"index\":2,\"closed\":false,\"name\":\"b\","
           "\"n\":2},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[10,10],[20.5,10]]}}"
           "\n]}\n"},
      {"geojson sequence, collected",
       Format::kGeoJsonSeq,
       {false, true},
       "{\"type\":\"Feature\",\"properties\":{\"index\":0,\"name\":\"a\",\"n\":1},\"geometry\":{"
       "\"type\":\"MultiPolygon\",\"coordinates\":[" +
           squareJson + "," + triangleJson + "]}}\n"},
      {"geojson with Z",
       Format::kGeoJsonSeq,
       {true},
       "{\"type\":\"Feature\",\"properties\":{\"index\":0,\"name\":\"a\",\"n\":1},\"geometry\":{"
       "\"type\":\"Polygon\",\"coordinates\":[[[0,0,0],[10,0,10],[10,10,20],[0,10,10],[0,0,0]],"
       "[[2,2,4],[2,4,6],[4,4,8],[4,2,6],[2,2,4]]]}}\n"
       "{\"type\":\"Feature\",\"properties\":{\"index\":1,\"name\":\"b\",\"n\":2},\"geometry\":{"
       "\"type\":\"Polygon\",\"coordinates\":[[[20.5,0,20.5],[30,0,30],[20.5,10,30.5],[20.5,0,"
       "20.5]]]}}\n"},
  };
  for (const TextCase& c : cases) {
    // EXPECT and not ASSERT, so that one wrong format does not hide the cases after it.
    EXPECT_EQ(Written(c.format, c.shape), c.expected) << c.name;
  }
}

// DXF has no polygon: every ring is a closed polyline of its own, the hole on
// its shell's layer, its first vertex not repeated.
TEST(WritePolygons, DxfWritesEachRingAsAClosedPolyline) {
  const std::string flat = Written(Format::kDxf, {false, false, true});
  // Group 90 is the vertex count and 70 the closed flag. A ring of five points is written as 4
  // vertices, since the flag stands for the way back to the first.
  EXPECT_EQ(Count(flat, "LWPOLYLINE\n8\n0\n90\n4\n70\n1\n"), 2u) << flat;  // the square, its hole
  EXPECT_EQ(Count(flat, "LWPOLYLINE\n8\n0\n90\n3\n70\n1\n"), 1u) << flat;  // the triangle
  EXPECT_EQ(Count(flat, "LWPOLYLINE\n8\n0\n90\n2\n70\n0\n"), 1u) << flat;  // the line, open
  // Group pairs 10 and 20 of a vertex at (0, 0). Only the square's shell passes through the
  // origin, so a second match would be its closing point written out.
  EXPECT_EQ(Count(flat, "10\n0\n20\n0\n"), 1u) << "no first vertex repeated";

  const std::string raised = Written(Format::kDxf, {true});
  // With Z a ring becomes a POLYLINE followed by VERTEX entities. Its flags are 9 = 1 (closed) + 8
  // (3-D), and there are 3 of them: two shells and one hole.
  EXPECT_EQ(Count(raised, "POLYLINE\n8\n0\n66\n1\n10\n0\n20\n0\n30\n0\n70\n9\n"), 3u) << raised;
  // 4 + 4 + 3 vertices; repeated closing points would make it 14.
  EXPECT_EQ(Count(raised, "VERTEX"), 11u);
  EXPECT_NE(raised.find("10\n4\n20\n4\n30\n8\n"), std::string::npos) << "the hole's Z";
}

// SVG fills a polygon's rings as one path, even-odd so that the hole stays
// open; a line left over is a polyline with its dot.
TEST(WritePolygons, SvgFillsEachPolygonAsOnePathWithItsHoles) {
  const std::string svg = Written(Format::kSvg, {false, false, true});
  EXPECT_EQ(Count(svg, "<path "), 2u) << svg;
  EXPECT_EQ(Count(svg, "fill-rule=\"evenodd\""), 2u);
  const auto square = svg.find("<path ");
  // Cuts out the first path from its tag to the end of its line, so the counts below can't pick up
  // letters of the second polygon. This relies on a path being written on one line.
  const std::string first = svg.substr(square, svg.find('\n', square) - square);
  // One M begins each ring and one Z closes it, so two of each mean two rings in the same path. In
  // separate paths the even-odd rule could not cut the hole out of the shell.
  EXPECT_EQ(Count(first, "M"), 2u) << "the shell and its hole in one path: " << first;
  EXPECT_EQ(Count(first, " Z"), 2u) << first;
  EXPECT_EQ(Count(svg, "<polyline "), 1u);
  EXPECT_EQ(Count(svg, "<circle "), 1u) << "a dot for the line alone";
  EXPECT_EQ(Count(svg, "<line "), 12u) << "the table's segments, thin and grey";
}

TEST(WritePolygons, AnySplitGivesTheOnePieceBytes) {
  // A plain shape, one with Z and the line, and one collected with the line.
  const PolygonShape shapes[] = {{}, {true, false, true}, {false, true, true}};
  // The counter is global and other tests may have raised it already, so only its growth during
  // this test counts.
  const std::size_t piecedBefore = io::pieces::piecedWrites;
  for (const Format format : {Format::kWkt, Format::kCsv, Format::kGeoJson, Format::kGeoJsonSeq,
                              Format::kDxf, Format::kSvg}) {
    for (const PolygonShape& shape : shapes) {
      // A format without multi-part geometries has no collected form to compare, so that shape is
      // passed over.
      if (shape.collect && !io::InfoOf(format).multiPart) continue;
      const std::string whole = Written(format, shape);
      for (const io::pieces::WriteSplit& split :
           {io::pieces::WriteSplit{1, 1}, io::pieces::WriteSplit{4, 1},
            io::pieces::WriteSplit{3, 5}}) {
        EXPECT_EQ(Written(format, shape, split), whole)
            << io::FormatName(format) << ", " << split.threads << " threads, pieces of "
            << split.pieceWeight;
      }
      // Drained a few bytes at a time, as a file is written.
      std::string drained;
      io::pieces::WriteSplit trickle{4, 1};
      trickle.drainBytes = 16;
      // Takes the bytes and empties the buffer. Text left in it could reach drained a second time.
      trickle.drain = [&](std::string& text) {
        drained += text;
        text.clear();
      };
      // The drain runs inside Written, so drained already holds the start of the output when the
      // rest, returned at the end, is appended.
      drained += Written(format, shape, trickle);
      EXPECT_EQ(drained, whole) << io::FormatName(format) << ", drained";
    }
  }
  // Without this the test would pass just as well if every split were ignored and all output
  // written in one piece.
  EXPECT_GT(io::pieces::piecedWrites - piecedBefore, 0u) << "the pieces ran";
}

}  // namespace
