// The plain text and CSV reader on its own: text in, segments (with Z and M
// and the feature each belongs to) or the message with its line and column.
#include <gtest/gtest.h>

#include <string>

#include "io/text/text.h"
#include "tests/io/read_outcome.h"

namespace {

// Both tests run tables of input text through one helper that renders the outcome as a single
// string, so a read that works and one that fails are compared in the same way. A segment is
// written as its feature, a colon and its two ends, with " | " between segments. The z= and m=
// lists that may follow hold two values for each segment, one per end. An empty expected string
// means no segments and no error.
struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// The read is passed as a lambda so that it runs inside Outcome, not before it. The name "in.txt"
// is fixed because the expected messages begin with it.
std::string Read(const std::string& text) {
  return io_test::Outcome([&] { return io::text::ReadTextSegments(text, "in.txt"); });
}

// A row of four numbers is a feature of its own, while rows under a polyline header join point to
// point. Three points of polyline 0 give two segments of feature 0, and polyline 4 after it
// becomes feature 1, numbered by order and not by the file's number. An inner point's value stands
// twice: Z of 1, empty and 5 gives "1 nan nan 5".
TEST(ReadText, ReadsEachSpellingOfARow) {
  const Case cases[] = {
      {"blanks and tabs", "0 0  1\t1\n", "0:0 0,1 1"},
      {"commas, semicolons and blanks around them", "0,0 , 1,1\n2;2; 3 ;3\n",
       "0:0 0,1 1 | 1:2 2,3 3"},
      {"quoted fields", "\"0\",\"0\",\"1\",\"1\"\n", "0:0 0,1 1"},
      {"a header line is skipped", "x0,y0,x1,y1\n0,0,1,1\n", "0:0 0,1 1"},
      {"comments, blank lines and a spreadsheet's empty row",
       "# made by hand\n\n0 0 1 1  # first\n,,,\n   \n1 1 2 2\n", "0:0 0,1 1 | 1:1 1,2 2"},
      {"CRLF line ends and no newline at the end", "0 0 1 1\r\n1 1 2 2", "0:0 0,1 1 | 1:1 1,2 2"},
      {"a byte order mark before a header", "\xEF\xBB\xBFx0 y0 x1 y1\n0 0 1 1\n", "0:0 0,1 1"},
      {"a leading plus and exponents", "+1 -2 1e1 .5\n", "0:1 -2,10 0.5"},
      {"the tool's CSV, with Z and M, empty fields missing values",
       "polyline,point,x,y,z,m\n0,0,0,0,1,\n0,1,1,0,,3\n0,2,2,0,5,6\n4,0,9,9,7,8\n4,1,9,8,,\n",
       "0:0 0,1 0 | 0:1 0,2 0 | 4:9 9,9 8 z=1 nan nan 5 7 nan m=nan 3 3 6 8 nan"},
      {"the tool's CSV with M only", "POLYLINE,POINT,X,Y,M\n0,0,0,0,1\n0,1,1,1,2\n",
       "0:0 0,1 1 m=1 2"},
      {"nothing but comments", "# nothing\n\n", ""},
      // No segments is an empty input, as an empty file is.
      {"a header and nothing after it", "x0,y0,x1,y1\n", ""},
      {"the tool's CSV header alone", "polyline,point,x,y\n", ""},
  };
  // EXPECT lets the loop go on after a mismatch, and the name tells which row of the table failed.
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.name;
}

// Lines and columns count from 1. A missing field is reported just past the row's end, so "0 0 1"
// gives column 6, and a surplus one at its own start.
TEST(ReadText, AnErrorNamesItsLineAndColumn) {
  // The long token has 39 letters and a two-byte character, 41 bytes in all; that character stays
  // whole and only the "b" gives way to the dots. Its literal is split before "b", as the mark's
  // is before "0", because a hex escape would take in the next hex digit. In the case of bytes
  // that are not UTF-8, \xc3 opens a two-byte character but 0x28 cannot continue it, so \xc3 is
  // escaped and "(" stands as itself.
  const Case cases[] = {
      {"too few numbers", "0 0 1 1\n0 0 1\n",
       "error: in.txt:2:6: expected 4 numbers (x0 y0 x1 y1), found 3 fields"},
      {"too many numbers", "0 0 1 1 9\n",
       "error: in.txt:1:9: expected 4 numbers (x0 y0 x1 y1), found 5 fields"},
      {"a word for a number", "0 0 one 1\n", "error: in.txt:1:5: expected a number, found 'one'"},
      // UTF-8 is quoted as text, other bytes as \xNN, a character never cut.
      {"a UTF-8 word for a number", "0 0 zwei\xc3\x9f 1\n",
       "error: in.txt:1:5: expected a number, found 'zwei\xc3\x9f'"},
      {"bytes that are not UTF-8", "0 0 \xff\xc3\x28 1\n",
       "error: in.txt:1:5: expected a number, found '\\xff\\xc3('"},
      {"a C1 control is no text", "0 0 a\xc2\x9b 1\n",
       "error: in.txt:1:5: expected a number, found 'a\\xc2\\x9b'"},
      {"a long token is cut between characters",
       "0 0 " + std::string(39, 'a') +
           "\xc3\x9f"
           "b 1\n",
       "error: in.txt:1:5: expected a number, found '" + std::string(39, 'a') + "\xc3\x9f...'"},
      {"an empty field would shift the columns", "0,,1,1\n",
       "error: in.txt:1:3: column 2 (y0) is empty; expected 4 numbers (x0 y0 x1 y1)"},
      {"an infinite coordinate", "0 0 inf 1\n",
       "error: in.txt:1:5: coordinate inf is not a finite number"},
      {"an unclosed quote", "0 0 1 \"1\n",
       "error: in.txt:1:7: a quoted field without its closing quote"},
      {"a quoted field is taken as written, blanks and all", "\" 1 \" 0 2 0\n",
       "error: in.txt:1:2: expected a number, found ' 1 '"},
      {"something glued to a quoted field", "\"0\"x,0,1,1\n",
       "error: in.txt:1:4: expected a separator after the quoted field, found 'x'"},
      {"a geometry column's header names the reader that reads it",
       "id,geom\n1,\"LINESTRING (0 0, 1 1)\"\n",
       "error: in.txt:1:4: a header with the geometry column 'geom': this reader takes rows of "
       "four numbers; a CSV of WKT geometries is read through GDAL: --from gdal --open-option "
       "GEOM_POSSIBLE_NAMES=geom"},
      {"columns are counted after a byte order mark",
       "\xEF\xBB\xBF"
       "0 0 x 1\n",
       "error: in.txt:1:5: expected a number, found 'x'"},
      {"polylines out of order", "polyline,point,x,y\n1,0,0,0\n1,1,1,1\n0,0,2,2\n",
       "error: in.txt:4:1: polyline 0 after polyline 1: polylines must come in order"},
      {"a point skipped", "polyline,point,x,y\n0,0,0,0\n0,2,1,1\n",
       "error: in.txt:3:3: point 2 of polyline 0 where point 1 comes next"},
      {"a negative point", "polyline,point,x,y\n0,-1,0,0\n",
       "error: in.txt:2:3: expected a whole number >= 0, found '-1'"},
      {"a row without the header's M", "polyline,point,x,y,m\n0,0,0,0\n",
       "error: in.txt:2:8: expected 5 fields as the header names, found 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.name;
}

}  // namespace
