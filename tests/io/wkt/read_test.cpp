// The WKT reader on its own: text in, segments (with Z and M and the feature
// each belongs to) or the message with its line and column.
#include <gtest/gtest.h>

#include <string>

#include "io/wkt/wkt.h"
#include "tests/io/read_outcome.h"

namespace {

// Each case gives WKT text and the one string its reading should come to, either the segments with
// their features or the error message. One helper does the reading for both tests, lenient unless
// asked to be strict. Segments are written as feature, colon and two ends, followed by Z and M
// lists with a value per end and by a count of the geometries skipped.
struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// The name "in.wkt" opens the position in each expected message. With strict set, a geometry that
// is not a line is an error instead of being skipped and counted.
std::string Read(const std::string& text, bool strict = false) {
  return io_test::Outcome([&] { return io::wkt::ReadWktSegments(text, "in.wkt", {strict}); });
}

// Features are numbered by top-level geometry, and one that yields no segments still uses up its
// number: after LINESTRING EMPTY or a POINT the next line belongs to feature 1. All paths inside a
// multi-line or a nested collection share the number of the outermost geometry.
TEST(ReadWkt, ReadsEveryGeometryAndDimensionSpelling) {
  // Z and M cover the whole result once a geometry has them, so a 2-D line read before one with Z
  // gets "nan nan" for its two ends.
  const Case cases[] = {
      {"one geometry a line", "LINESTRING (0 0, 1 0, 1 1)\nLINESTRING(5 5,6 6)\n",
       "0:0 0,1 0 | 0:1 0,1 1 | 1:5 5,6 6"},
      {"geometries one after another, any case", "linestring(0 0,1 1) LineString (2 2, 3 3)",
       "0:0 0,1 1 | 1:2 2,3 3"},
      {"a multi-line is one feature of several paths",
       "MULTILINESTRING ((0 0, 1 1), (5 5, 6 6, 7 7))", "0:0 0,1 1 | 0:5 5,6 6 | 0:6 6,7 7"},
      {"EMPTY geometries are no feature", "LINESTRING EMPTY\nLINESTRING (0 0, 1 1)\n", "1:0 0,1 1"},
      {"EWKT's SRID prefix", "SRID=4326;LINESTRING (0 0, 1 1)\nSRID = 25832 ; LINESTRING(1 1, 2 2)",
       "0:0 0,1 1 | 1:1 1,2 2"},
      {"Z as a word", "LINESTRING Z (0 0 1, 1 1 2)", "0:0 0,1 1 z=1 2"},
      {"Z joined to the type", "LINESTRINGZ (0 0 1, 1 1 2)", "0:0 0,1 1 z=1 2"},
      {"three coordinates untagged are Z", "LINESTRING (0 0 1, 1 1 2)", "0:0 0,1 1 z=1 2"},
      {"M as a word", "LINESTRING M (0 0 7, 1 1 8)", "0:0 0,1 1 m=7 8"},
      {"ZM joined, with NaN for a missing value", "MULTILINESTRINGZM ((0 0 1 NaN, 1 1 2 9))",
       "0:0 0,1 1 z=1 2 m=nan 9"},
      {"four coordinates untagged are ZM", "LINESTRING (0 0 1 2, 1 1 3 4)",
       "0:0 0,1 1 z=1 3 m=2 4"},
      {"Z appears once a geometry has it", "LINESTRING (0 0, 1 1)\nLINESTRING Z (2 2 5, 3 3 6)",
       "0:0 0,1 1 | 1:2 2,3 3 z=nan nan 5 6"},
      {"collections nested, each top geometry one feature",
       "GEOMETRYCOLLECTION (LINESTRING (0 0, 1 1), GEOMETRYCOLLECTION (MULTILINESTRING ((2 2, 3 "
       "3)), GEOMETRYCOLLECTION EMPTY))\nLINESTRING (9 9, 8 8)",
       "0:0 0,1 1 | 0:2 2,3 3 | 1:9 9,8 8"},
      {"points and polygons skipped and counted",
       "POINT (1 1)\nGEOMETRYCOLLECTION (POLYGON ((0 0, 1 0, 1 1, 0 0)), LINESTRING (0 0, 1 1))\n"
       "POINT (2 2)",
       "1:0 0,1 1 skipped=2 POINT, 1 POLYGON"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.name;
}

// The column is that of the offending token, counted from 1, or one past the last character when
// the input ends: the second line there has 20, hence 2:21. A vertex with too few coordinates is
// reported at its own start, column 22, and one with too many at the first surplus number.
TEST(ReadWkt, AnErrorNamesItsLineAndColumn) {
  const Case cases[] = {
      {"the input ends inside a geometry", "LINESTRING (0 0, 1 1)\nLINESTRING (0 0, 1 1",
       "error: in.wkt:2:21: expected a number, found the end of the input"},
      {"a missing comma between paths", "MULTILINESTRING ((0 0, 1 1) (2 2, 3 3))",
       "error: in.wkt:1:29: expected ',', found '('"},
      {"a word for a number", "LINESTRING (0 0, x 1)",
       "error: in.wkt:1:18: expected a number, found 'x'"},
      {"an infinite coordinate", "LINESTRING (0 0, inf 1)",
       "error: in.wkt:1:18: coordinate inf is not a finite number"},
      {"a vertex short of the tag's coordinates", "LINESTRING Z (0 0 1, 1 1)",
       "error: in.wkt:1:22: expected 3 coordinates in each vertex of this geometry, found 2"},
      {"five coordinates", "LINESTRING (0 0 1 2 3, 1 1 1 1)",
       "error: in.wkt:1:21: more than 4 coordinates in a vertex, found '3'"},
      {"an unknown geometry", "CIRCLE (0 0, 1)",
       "error: in.wkt:1:1: unsupported geometry 'CIRCLE': only LINESTRING, MULTILINESTRING and "
       "GEOMETRYCOLLECTION are read"},
      {"an SRID without its number", "SRID=;LINESTRING (0 0, 1 1)",
       "error: in.wkt:1:1: expected SRID=NUMBER; before the geometry, found 'SRID=;LINESTRING'"},
      {"no geometry", "(0 0, 1 1)",
       "error: in.wkt:1:1: expected a geometry such as LINESTRING, found '('"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.name;
  // The same POINT would be skipped without strict. The message replaces the whole outcome, so the
  // good line before it doesn't appear.
  EXPECT_EQ(Read("LINESTRING (0 0, 1 1)\nPOINT (1 1)", true),
            "error: in.wkt:2:1: POINT is not a line (--strict takes lines only)");
}

}  // namespace
