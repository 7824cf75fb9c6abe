// The polyjoin tool end to end: the built binary run on the files of
// tests/data, as a person runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The binary under test, as a path the build passes in by macro. Several tests splice it between
// single quotes into shell commands, so the path itself must hold no single quote.
const std::string kTool = POLYJOIN_TOOL;
const fs::path kData = POLYJOIN_TEST_DATA;

using tool_test::ReadFile;
using tool_test::WriteFile;
using ToolRun = tool_test::Run;

// The tool run in a scratch folder of its own for each test.
class Scratch : public tool_test::Scratch {
 public:
  // Runs the tool with `arguments` (already quoted where needed; a redirection
  // of standard input in them wins) and `input` on its standard input.
  ToolRun run(const std::string& arguments, const std::string& input = "") const {
    // The base class has to be named here: this run hides the base's run, which also takes the
    // tool to start. A test that starts another program, as the loader test does, names the base
    // in the same way.
    return tool_test::Scratch::run(kTool, arguments, input);
  }

  // Starts the tool with `arguments` and an empty standard input, under a
  // limit of `resource` when one is given, without waiting for it.
  pid_t start(const std::vector<std::string>& arguments, int resource = -1,
              rlim_t limit = 0) const {
    // Gives the child's pid, to which the signal tests send kill and ptrace directly. The caller
    // must hand it to wait(), which reaps the child and gives its ToolRun.
    return tool_test::Scratch::start(kTool, arguments, resource, limit);
  }

  // The names of temporary files left in the folder.
  std::vector<std::string> temporaries() const {
    // Looks only at the folder's own entries, by the ".tmp-" in their names. Folders are entries
    // too, so the temporary folder of a GIS output is found as well as a temporary file.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
  }
};

// A data file's path, quoted for the shell.
std::string Data(const std::string& name) {
  // Single quotes keep blanks and other shell characters in the path as they are; a name that
  // holds a single quote would end the quoting early.
  std::string quoted = "'";
  quoted.append((kData / name).string()).push_back('\'');
  return quoted;
}

using tool_test::Lines;

// WKT lines, with each loop turned to start at its smallest point, so that
// polylines compare equal whichever point a loop starts at.
std::vector<std::string> Normalised(const std::string& wkt) {
  // Works on the text between the outer parentheses, so the geometry's type is dropped. A loop "(1
  // 0, 1 1, 0 0, 1 0)" becomes "0 0;1 0;1 1;0 0;". Only the start of a loop is evened out: the
  // direction of a line and the order of the lines still count.
  std::vector<std::string> result;
  for (const std::string& line : Lines(wkt)) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    std::vector<std::string> points;
    std::istringstream in(line.substr(open + 1, close - open - 1));
    for (std::string point; std::getline(in, point, ',');) {
      // The blank after each comma must go: with it, a loop's last point " 1 0" would differ from
      // its first, "1 0", and the loop would pass for an open line.
      points.push_back(point.substr(point.find_first_not_of(' ')));
    }
    // A loop repeats its first point at the end. That copy comes off before the turn, or it would
    // end up in the middle of the list, and the new first point is repeated afterwards.
    if (points.size() > 2 && points.front() == points.back()) {
      points.pop_back();
      // The smallest is by text, where "10 0" comes before "2 0". That is enough, since both sides
      // of a comparison are turned by the same order.
      const auto smallest = std::min_element(points.begin(), points.end());
      std::rotate(points.begin(), smallest, points.end());
      points.push_back(points.front());
    }
    std::string normal;
    for (const auto& p : points) normal += p + ";";
    result.push_back(normal);
  }
  return result;
}

// No format is named, so each reader is chosen by the file's extension, and the outputs are
// compared byte for byte with one expected file. The order of the polylines, the points where
// loops start and the way numbers are printed must therefore agree between readers.
TEST(Polyjoin, EveryInputFormatGivesTheSamePolylines) {
  Scratch scratch;
  const std::string expected = ReadFile(kData / "expected.wkt");
  for (const char* input :
       {"drawing.txt", "drawing.csv", "drawing.wkt", "drawing.geojson", "drawing.dxf"}) {
    const ToolRun run = scratch.run(Data(input));
    EXPECT_EQ(run.status, 0) << input << ": " << run.err;
    EXPECT_EQ(run.out, expected) << input;
  }
}

TEST(Polyjoin, EveryOutputFormat) {
  Scratch scratch;
  for (const char* format : {"wkt", "geojson", "csv", "dxf"}) {
    const ToolRun run = scratch.run(Data("drawing.wkt") + " --to " + format);
    EXPECT_EQ(run.status, 0) << format << ": " << run.err;
    EXPECT_EQ(run.out, ReadFile(kData / (std::string("expected.") + format))) << format;
  }
  const ToolRun svg = scratch.run(Data("drawing.wkt") + " -o drawing.svg");
  EXPECT_EQ(svg.status, 0) << svg.err;
  const std::string picture = ReadFile(scratch.path() / "drawing.svg");
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the rest. The same idiom checks the start of messages throughout these tests.
  EXPECT_EQ(picture.rfind("<svg ", 0), 0u);
  std::size_t polylines = 0, lines = 0, dots = 0;
  // The search result is stored in the condition, and the increment then steps past the match, so
  // the next search finds the next one. The blank in "<line " and "<polyline " makes the element's
  // whole name match, and neither pattern matches inside the other.
  for (std::size_t at = 0; (at = picture.find("<polyline ", at)) != std::string::npos; ++at)
    ++polylines;
  for (std::size_t at = 0; (at = picture.find("<line ", at)) != std::string::npos; ++at) ++lines;
  for (std::size_t at = 0; (at = picture.find("<circle ", at)) != std::string::npos; ++at) ++dots;
  EXPECT_EQ(polylines, 5u);
  EXPECT_EQ(dots, 5u);
  EXPECT_EQ(lines, 16u) << "every input segment drawn thin";
}

// Each format is written by the extension of -o and read again by the same extension. A loop may
// come back starting at another of its points, which is why both sides pass through Normalised
// instead of being compared as they are.
TEST(Polyjoin, OutputReadsBackAsTheSamePolylines) {
  Scratch scratch;
  const auto expected = Normalised(ReadFile(kData / "expected.wkt"));
  for (const char* format : {"wkt", "geojson", "dxf", "csv"}) {
    const std::string file = std::string("out.") + format;
    ASSERT_EQ(scratch.run(Data("drawing.csv") + " -o " + file).status, 0) << format;
    const ToolRun back = scratch.run(file);
    EXPECT_EQ(back.status, 0) << format << ": " << back.err;
    EXPECT_EQ(Normalised(back.out), expected) << format;
  }
}

struct OptionCase {
  const char* name;
  std::string input;  // plain text segments
  std::string options;
  std::string expected;  // WKT
};

TEST(Polyjoin, Options) {
  // In the rounding cases, 1.4 and 0.6 both become 1 at no decimals, so the two segments meet at
  // (1, 0). With three decimals 1.004 stays apart from 1, and two lines remain.
  const OptionCase cases[] = {
      {"default turns segments round", "0 0 1 0\n2 0 1 0\n", "", "LINESTRING (0 0, 1 0, 2 0)\n"},
      {"directed does not", "0 0 1 0\n2 0 1 0\n", "--directed",
       "LINESTRING (0 0, 1 0)\nLINESTRING (2 0, 1 0)\n"},
      {"junctions split", "0 0 1 0\n1 0 2 0\n1 0 1 1\n", "--split-at-junctions",
       "LINESTRING (0 0, 1 0)\nLINESTRING (1 0, 2 0)\nLINESTRING (1 0, 1 1)\n"},
      {"coarser rounding joins more", "0 0 1.4 0\n0.6 0 2 0\n", "--decimals 0",
       "LINESTRING (0 0, 1 0, 2 0)\n"},
      {"finer rounding joins less", "0 0 1.004 0\n1 0 2 0\n", "--decimals 3",
       "LINESTRING (0 0, 1.004 0)\nLINESTRING (1 0, 2 0)\n"},
  };
  Scratch scratch;
  for (const OptionCase& c : cases) {
    // The input comes by standard input, which has no extension to tell its format, hence --from
    // txt.
    const ToolRun run = scratch.run("--from txt " + c.options, c.input);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
  const ToolRun traced = scratch.run("--from txt --to geojson --provenance", "0 0 1 0\n2 0 1 0\n");
  // The second segment is given as 2 to 1 but walked from 1 to 2, so its flag is true while the
  // first one's is false.
  EXPECT_NE(traced.out.find("\"segments\":[0,1],\"reversed\":[false,true]"), std::string::npos)
      << traced.out;
  // The first two segments run there and back between the same points and close a loop of three
  // points; the third is a line of two. That makes two polylines, one loop and 3 + 2 = 5 points.
  // The times differ from run to run, so only their labels are looked for.
  const ToolRun stats = scratch.run("--from txt --stats", "0 0 1 0\n1 0 0 0\n5 5 6 6\n");
  for (const char* line : {"segments read: 3", "polylines: 2", "loops: 1", "points: 5",
                           "read: ", "join: ", "write: "}) {
    EXPECT_NE(stats.err.find(line), std::string::npos) << line << " in " << stats.err;
  }
}

// --crs in every build: a native input gets the CRS, which GeoJSON names;
// without GDAL, an authority's code is all it takes, and nothing reprojects.
TEST(Polyjoin, TheCrsGivenToANativeInput) {
  Scratch scratch;
  const std::string lines = "0 0 1 0\n";
  // Matching this as a prefix also fixes the place of the crs member: it stands before the
  // features. Both spellings of the code must give the same URN.
  const std::string named =
      R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::25832"}},)";
  for (const char* crs : {"EPSG:25832", "urn:ogc:def:crs:EPSG::25832"}) {
    const ToolRun run = scratch.run(std::string("--from txt --to geojson --crs ") + crs, lines);
    EXPECT_EQ(run.status, 0) << crs << ": " << run.err;
    EXPECT_EQ(run.out.rfind(named, 0), 0u) << crs << "\n" << run.out;
  }
  // A CRS given to an input that names another says so.
  const ToolRun replaced =
      scratch.run("--from wkt --to geojson --crs EPSG:25833", "SRID=25832;LINESTRING (0 0, 1 0)");
  // The SRID before the WKT geometry counts as the input's own CRS. It differs from the one given,
  // 25832 against 25833, and the message must name both.
  EXPECT_NE(replaced.err.find("EPSG:25833) replaces the input's own (EPSG:25832)"),
            std::string::npos)
      << replaced.err;
#ifndef POLYJOIN_HAVE_GDAL
  // These refusals belong to a build without GDAL, so they are compiled only there. They count as
  // bad usage, status 2, even though the input itself would read.
  const ToolRun reprojected = scratch.run("--from txt --crs EPSG:25832 --to-crs EPSG:4326", lines);
  EXPECT_EQ(reprojected.status, 2);
  EXPECT_EQ(reprojected.err.rfind("polyjoin: to-crs reprojects through GDAL, which this build "
                                  "lacks\n",
                                  0),
            0u)
      << reprojected.err;
  const ToolRun wkt = scratch.run("--from txt --crs '+proj=utm +zone=32'", lines);
  EXPECT_EQ(wkt.status, 2);
  EXPECT_NE(wkt.err.find("this build takes a CRS by its authority's code alone"), std::string::npos)
      << wkt.err;
#endif
}

// The extension in `file` picks the reader, so it is part of the case and not a free choice of
// name.
struct ConversionCase {
  const char* name;
  const char* file;  // written with `content`, then given as INPUT
  std::string content;
  std::string arguments;
  std::string expected;  // standard output
};

// Runs every case on its own input file and compares standard output whole.
void ExpectOutputs(const std::vector<ConversionCase>& cases) {
  Scratch scratch;
  for (const ConversionCase& c : cases) {
    // One scratch folder serves the whole list, and cases may share a file name: each writes its
    // input afresh just before its run.
    WriteFile(scratch.path() / c.file, c.content);
    const ToolRun run = scratch.run(std::string(c.file) + " " + c.arguments);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
}

// Real data's digits: projected metres with centimetres, and lon/lat with
// seven decimals, which a 32-bit float or a coarse default rounding changed.
TEST(Polyjoin, CoordinatesKeepEveryDigit) {
  // Near 5,000,000 neighbouring 32-bit floats are 0.5 apart, so a northing of 5000000.37 survives
  // only in doubles, and 1e39 is beyond a float's range altogether. In the tie case 0.25 is exact
  // in binary and rounds to the even 0.2, where the next segment starts. In the tolerance case
  // 1.05 lies within 0.1 of the earlier end 1 and takes its place there.
  ExpectOutputs({
      {"utm round trip", "utm.wkt", "LINESTRING (500000.37 5000000.37, 500001.37 5000001.37)\n", "",
       "LINESTRING (500000.37 5000000.37, 500001.37 5000001.37)\n"},
      {"utm centimetres apart stay apart", "utm.wkt",
       "LINESTRING (500000 4649777, 500001.2 4649777.49)\n"
       "LINESTRING (500001.2 4649777.26, 500002 4649778)\n",
       "--decimals 2",
       "LINESTRING (500000 4649777, 500001.2 4649777.49)\n"
       "LINESTRING (500001.2 4649777.26, 500002 4649778)\n"},
      {"a 150 m line in lon/lat stays a line", "berlin.wkt",
       "LINESTRING (13.4105 52.5206, 13.4127 52.5206)\n", "",
       "LINESTRING (13.4105 52.5206, 13.4127 52.5206)\n"},
      {"seven decimals kept", "berlin.txt", "13.4101234 52.5211234 13.4123456 52.5211234\n",
       "--decimals 7", "LINESTRING (13.4101234 52.5211234, 13.4123456 52.5211234)\n"},
      {"micro-degrees apart stay apart", "nyc.txt",
       "-73.9857 40.7484 -73.985701 40.7485\n-73.985704 40.7485 -73.9858 40.7486\n", "--decimals 6",
       "LINESTRING (-73.9857 40.7484, -73.985701 40.7485)\n"
       "LINESTRING (-73.985704 40.7485, -73.9858 40.7486)\n"},
      {"decimals round ties to even", "ties.txt", "0 0 0.25 0\n0.2 0 1 0\n", "--decimals 1",
       "LINESTRING (0 0, 0.2 0, 1 0)\n"},
      {"tolerance takes the earliest end", "near.txt", "0 0 1 0\n1.05 0 2 0\n", "--tolerance 0.1",
       "LINESTRING (0 0, 1 0, 2 0)\n"},
      {"exact by default", "near.txt", "0 0 1 0\n1.05 0 2 0\n", "",
       "LINESTRING (0 0, 1 0)\nLINESTRING (1.05 0, 2 0)\n"},
      {"minus zero is zero", "zero.txt", "1 0 -0 0\n0 0 0 1\n", "", "LINESTRING (1 0, 0 0, 0 1)\n"},
      {"beyond a float", "big.txt", "0 0 1e39 0\n", "", "LINESTRING (0 0, 1e+39 0)\n"},
  });
}

TEST(Polyjoin, ZAndMAreKept) {
  // Where two segments meet, Z and M are settled one by one: the earlier segment's value stands,
  // and a NaN is filled from the later one. At (1, 0) the first line has Z NaN and M 7, the second
  // Z 5 and M 8, so the joined vertex gets Z 5 and M 7.
  const std::string zm = "LINESTRING ZM (0 0 1 NaN, 1 0 NaN 7)\nLINESTRING ZM (1 0 5 8, 2 0 3 9)\n";
  // What a format cannot say shows in the outputs: CSV leaves the field of a NaN empty, and
  // GeoJSON carries Z as a third coordinate and drops M. In the MultiLineString case the second
  // line is turned round, and its Z of 9 at the shared point gives way to the earlier 2.
  ExpectOutputs({
      {"zm with NaN", "zm.wkt", zm, "", "LINESTRING ZM (0 0 1 NaN, 1 0 5 7, 2 0 3 9)\n"},
      {"a z-only line meets an m-only one", "zm.wkt",
       "LINESTRING Z (0 0 1, 1 0 2)\nLINESTRING M (1 0 5, 2 0 6)\n", "",
       "LINESTRING ZM (0 0 1 NaN, 1 0 2 5, 2 0 NaN 6)\n"},
      {"zm to csv", "zm.wkt", zm, "--to csv",
       "polyline,point,x,y,z,m\n0,0,0,0,1,\n0,1,1,0,5,7\n0,2,2,0,3,9\n"},
      {"zm to geojson keeps z where there is one", "zm.wkt", zm, "--to geojson",
       "{\"type\":\"FeatureCollection\",\"features\":[\n{\"type\":\"Feature\",\"properties\":"
       "{\"index\":0,\"closed\":false},\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
       "[[0,0,1],[1,0,5],[2,0,3]]}}\n]}\n"},
      {"ewkt", "ewkt.wkt",
       "SRID=25832;LINESTRING(0 0 10,1 0 11)\nSRID=25832;LINESTRING(1 0 11,2 0 12)", "",
       "LINESTRING Z (0 0 10, 1 0 11, 2 0 12)\n"},
      {"m joined to the type", "m.wkt", "LINESTRINGM(0 0 4,1 0 5)", "",
       "LINESTRING M (0 0 4, 1 0 5)\n"},
      {"2-D and Z mixed", "mixed.wkt", "LINESTRING (0 0, 1 0)\nLINESTRING Z (1 0 5, 2 0 6)\n", "",
       "LINESTRING Z (0 0 NaN, 1 0 5, 2 0 6)\n"},
      {"geojson third coordinate", "z.geojson",
       R"({"type":"MultiLineString","coordinates":[[[0,0,1],[1,0,2]],[[2,0,3],[1,0,9]]]})", "",
       "LINESTRING Z (0 0 1, 1 0 2, 2 0 3)\n"},
      {"dxf z", "z.dxf",
       "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n30\n4\n11\n1\n21\n0\n31\n5\n0\nENDSEC\n0\nE"
       "OF\n",
       "", "LINESTRING Z (0 0 4, 1 0 5)\n"},
      {"geometry collection", "gc.wkt",
       "GEOMETRYCOLLECTION (LINESTRING (0 0, 1 0), GEOMETRYCOLLECTION (MULTILINESTRING ((1 0, 2 "
       "0))))",
       "", "LINESTRING (0 0, 1 0, 2 0)\n"},
  });
  Scratch scratch;
  for (const char* format : {"csv", "geojson", "dxf"}) {
    WriteFile(scratch.path() / "in.wkt",
              "LINESTRING Z (0 0 1.5, 1 0 2.5)\nLINESTRING Z (1 0 2.5, 1 1 -3)\n");
    const std::string file = std::string("out.") + format;
    ASSERT_EQ(scratch.run("in.wkt -o " + file).status, 0) << format;
    const ToolRun back = scratch.run(file);
    // The two input lines meet at (1, 0) with equal Z, so the file read back holds one line of
    // three vertices, its fraction and its negative Z intact.
    EXPECT_EQ(back.out, "LINESTRING Z (0 0 1.5, 1 0 2.5, 1 1 -3)\n") << format << ": " << back.err;
  }
}

TEST(Polyjoin, InputVariantsThatRead) {
  // The UTF-8 byte order mark, three bytes that some programs put before the text. Left in, it
  // would become part of the first number or keyword.
  const std::string bom = "\xEF\xBB\xBF";
  ExpectOutputs({
      {"quoted csv", "q.csv", "\"x0\",\"y0\",\"x1\",\"y1\"\n\"0\",\"0\",\"1\",\"0\"\n", "",
       "LINESTRING (0 0, 1 0)\n"},
      {"quoted fields separated by blanks and tabs", "q.txt", "\"0\" \"0\"\t\"1\"  \"0\"\n", "",
       "LINESTRING (0 0, 1 0)\n"},
      {"semicolons", "s.csv", "x0;y0;x1;y1\n0;0;1;0\n1;0;2;0\n", "",
       "LINESTRING (0 0, 1 0, 2 0)\n"},
      {"bom in text", "b.txt", bom + "0 0 1 0\n", "", "LINESTRING (0 0, 1 0)\n"},
      {"bom in wkt", "b.wkt", bom + "LINESTRING (0 0, 1 0)", "", "LINESTRING (0 0, 1 0)\n"},
      {"bom in dxf", "b.dxf",
       bom + "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDSEC\n0\nEOF\n",
       "", "LINESTRING (0 0, 1 0)\n"},
      {"the tool's csv", "p.csv", "polyline,point,x,y\n0,0,0,0\n0,1,1,0\n1,0,5,5\n1,1,6,6\n", "",
       "LINESTRING (0 0, 1 0)\nLINESTRING (5 5, 6 6)\n"},
  });
}

TEST(Polyjoin, PointsAndPolygonsAreSkippedWithOneWarning) {
  struct MixedCase {
    const char* name;
    const char* file;
    std::string content;
  };
  // Both contents hold the same things in their own notation: two points, one polygon and two
  // segments that join. In the WKT one a point sits inside a collection, so the count has to reach
  // into nested geometries as well.
  const MixedCase cases[] = {
      {"wkt", "mixed.wkt",
       "POINT (5 5)\nLINESTRING (0 0, 1 0)\nPOLYGON ((0 0, 1 0, 1 1, 0 0))\n"
       "GEOMETRYCOLLECTION (POINT (1 1), LINESTRING (1 0, 2 0))\n"},
      {"geojson", "mixed.geojson",
       R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[5,5]},)"
       R"({"type":"LineString","coordinates":[[0,0],[1,0]]},)"
       R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]},)"
       R"({"type":"Point","coordinates":[1,1]},{"type":"LineString","coordinates":[[1,0],[2,0]]}]})"},
  };
  Scratch scratch;
  for (const MixedCase& c : cases) {
    WriteFile(scratch.path() / c.file, c.content);
    const ToolRun run = scratch.run(c.file);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "LINESTRING (0 0, 1 0, 2 0)\n") << c.name;
    // The warning spells a type as the input's format does, in capitals for WKT and in mixed case
    // for GeoJSON. The case's name picks the spelling, so "wkt" here is more than a label.
    const std::string point = std::string(c.name) == "wkt" ? "POINT" : "Point";
    const std::string polygon = std::string(c.name) == "wkt" ? "POLYGON" : "Polygon";
    // Comparing the whole of standard error proves there is a single warning: a line for each
    // skipped geometry would not match.
    EXPECT_EQ(run.err, "polyjoin: " + std::string(c.file) + ": skipped what is not a line: 2 " +
                           point + ", 1 " + polygon + " (--strict makes this an error)\n")
        << c.name;
    // With --strict the first geometry that is not a line ends the run, and standard output stays
    // empty even though the input also holds lines that could be written.
    const ToolRun strict = scratch.run(std::string(c.file) + " --strict");
    EXPECT_EQ(strict.status, 2) << c.name;
    EXPECT_NE(strict.err.find("is not a line"), std::string::npos) << c.name << ": " << strict.err;
    EXPECT_TRUE(strict.out.empty()) << c.name;
  }
}

TEST(Polyjoin, DxfEntitiesLeftOutAreNamedOnStandardError) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.dxf",
            "0\nSECTION\n2\nENTITIES\n0\nTEXT\n1\nnote\n0\nPOINT\n10\n0\n20\n0\n"
            "0\nLINE\n10\n0\n20\n0\n11\n1\n21\n0\n0\nINSERT\n2\nDOOR\n0\nENDSEC\n0\nEOF\n");
  const ToolRun run = scratch.run("in.dxf");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "LINESTRING (0 0, 1 0)\n");
  // Three reasons for leaving something out give three separate messages: TEXT is an entity the
  // reader does not take, DOOR is a block with no definition, and the POINT is read but is no
  // line. Their order is part of the check.
  EXPECT_EQ(
      run.err,
      "polyjoin: in.dxf: left out 1 TEXT: the DXF reader reads LINE, LWPOLYLINE, POLYLINE, "
      "ARC, CIRCLE, ELLIPSE, SPLINE and INSERT\n"
      "polyjoin: in.dxf: left out inserts of blocks the drawing does not define: 1 'DOOR'\n"
      "polyjoin: in.dxf: skipped what is not a line: 1 POINT (--strict makes this an error)\n");
}

TEST(Polyjoin, SvgIsFiniteWhateverTheExtent) {
  Scratch scratch;
  // The first width, 4e38, is past a 32-bit float and the second, 3.4e308, past a double, though
  // every coordinate is finite by itself. The third drawing has no extent at all, and the fourth
  // is so small that scaling by its size meets extreme numbers.
  for (const char* input : {"-2e38 0 2e38 0\n", "-1.7e308 -1e308 1.7e308 1e308\n", "5 5 5 5\n",
                            "1e-300 0 2e-300 0\n"}) {
    const ToolRun run = scratch.run("--from txt --to svg", input);
    EXPECT_EQ(run.status, 0) << input << run.err;
    // This searches the whole picture for the letters, not just its numbers, so any fixed text the
    // SVG writer emits must do without "inf" and "nan" too.
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << input << run.out;
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << input << run.out;
    EXPECT_EQ(run.out.find("NaN"), std::string::npos) << input << run.out;
  }
}

// A drawing of a few kilobytes whose block inserts stand for 10^9 segments:
// ten blocks, each inserting the one before ten times.
std::string DxfInsertBomb() {
  std::string text = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB0\n";
  for (int i = 0; i < 10; ++i)
    text += "0\nLINE\n10\n0\n20\n0\n11\n" + std::to_string(i) + "\n21\n1\n";
  text += "0\nENDBLK\n";
  // B0 holds ten lines, and B1 to B8 each insert the block below them ten times. The single insert
  // of B8 among the entities thus stands for 10 * 10^8 = 10^9 lines.
  for (int level = 1; level < 9; ++level) {
    text += "0\nBLOCK\n2\nB" + std::to_string(level) + "\n";
    for (int i = 0; i < 10; ++i) {
      text += "0\nINSERT\n2\nB" + std::to_string(level - 1) + "\n10\n" + std::to_string(i) +
              "\n20\n0\n";
    }
    text += "0\nENDBLK\n";
  }
  return text +
         "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n2\nB8\n10\n0\n20\n0\n"
         "0\nENDSEC\n0\nEOF\n";
}

// The line of `text` where `needle` last starts.
std::string LineOfLast(const std::string& text, const std::string& needle) {
  const auto at = text.rfind(needle);
  return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// `arguments` is either options alone, put after the file's name, or a whole command line that
// names its own input. `message` may leave out the leading "polyjoin: ", which the test then adds.
struct BadCase {
  const char* name;
  const char* file;  // written with `content`, then given as INPUT
  std::string content;
  std::string arguments;
  std::string message;  // the start of standard error
  int status;
};

TEST(Polyjoin, BadInputIsAClearErrorAndExitStatusTwo) {
  const std::string bomb = DxfInsertBomb();
  // The length is given because the text holds NUL bytes, at which a plain C string would end. It
  // is 22 bytes of signature, 2 + 8 for the section's start and 2 + 9 for its name, 43 in all, so
  // what a case appends starts at byte 43, the offset its message names.
  const std::string binaryStart("AutoCAD Binary DXF\r\n\x1a\0\0\0SECTION\0\x02\0ENTITIES\0", 43);
  // Positions are file, line and column, counted from 1. A missing value is reported just past the
  // end of its line: "0 0 1" has five characters, so column 6. In the deeply nested JSON the first
  // bracket is at column 26 and the 256th at 281; with the object around them that one opens level
  // 257, where the reader stops.
  const BadCase cases[] = {
      {"three numbers", "in.txt", "0 0 1 0\n0 0 1\n", "", "in.txt:2:6: expected 4 numbers", 2},
      {"five numbers", "in.csv", "0,0,1,0,9\n", "", "in.csv:1:9: expected 4 numbers", 2},
      {"not a number", "in.txt", "0 0 1 0\n0 zero 1 0\n", "",
       "in.txt:2:3: expected a number, found 'zero'", 2},
      {"not finite", "in.txt", "0 0 nan 0\n", "", "in.txt:1:5: coordinate nan is not a finite", 2},
      {"too large for a double", "in.txt", "0 0 1e400 0\n", "",
       "in.txt:1:5: coordinate 1e400 is not a finite number\n", 2},
      {"plus minus", "in.txt", "0 0 +-1 0\n", "", "in.txt:1:5: expected a number, found '+-1'", 2},
      {"binary without a newline", "in.txt",
       std::string("\x7f"
                   "ELF\x02\x01") +
           std::string(100'000, '\x01'),
       "", "in.txt:1:1: expected a number, found '\\x7fELF\\x02\\x01\\x01", 2},
      {"a long line of letters", "in.txt", std::string(1'000'000, 'a') + "\n", "",
       "in.txt:1:1: expected a number, found '" + std::string(40, 'a') + "...'\n", 2},
      {"a NUL in a token", "in.txt", std::string("0 0 1 a\0b\n", 10), "",
       "in.txt:1:7: expected a number, found 'a\\x00b'\n", 2},
      {"an empty csv field", "in.csv", "0,0,1,0\n1,2,,4,5\n", "",
       "in.csv:2:5: column 3 (x1) is empty", 2},
      {"a csv of WKT geometries", "in.csv", "id,WKT\n1,\"LINESTRING (0 0, 1 1)\"\n", "",
       "in.csv:1:4: a header with the geometry column 'WKT': this reader takes rows of four "
       "numbers; a CSV of WKT geometries is read through GDAL: --from gdal\n",
       2},
      {"tool csv out of order", "in.csv", "polyline,point,x,y\n0,0,0,0\n0,2,1,1\n", "",
       "in.csv:3:3: point 2 of polyline 0 where point 1 comes next", 2},
      {"wkt point with --strict", "in.wkt", "LINESTRING (0 0, 1 1)\n  POINT (1 2)\n", "--strict",
       "in.wkt:2:3: POINT is not a line", 2},
      {"wkt curve", "in.wkt", "CIRCULARSTRING (0 0, 1 1, 2 0)", "",
       "in.wkt:1:1: unsupported geometry 'CIRCULARSTRING'", 2},
      {"wkt plus minus", "in.wkt", "LINESTRING (0 0, +-1 1)", "",
       "in.wkt:1:18: expected a number, found '+-1'", 2},
      {"wkt vertices of two sizes", "in.wkt", "LINESTRING (0 0 1, 1 1)", "",
       "in.wkt:1:20: expected 3 coordinates in each vertex of this geometry, found 2", 2},
      {"wkt infinite z", "in.wkt", "LINESTRING Z (0 0 inf, 1 1 0)", "",
       "in.wkt:1:19: coordinate inf is not a finite number or NaN", 2},
      {"wkt unclosed", "in.wkt", "LINESTRING (0 0, 1 1", "",
       "in.wkt:1:21: expected a number, found the end of the input", 2},
      {"wkt infinite", "in.wkt", "LINESTRING (0 0, inf 1)", "",
       "in.wkt:1:18: coordinate inf is not a finite", 2},
      {"json syntax", "in.geojson",
       "{\"type\": \"LineString\",\n \"coordinates\": [[0, 0] [1, 1]]}", "", "in.geojson:2:", 2},
      {"json string coordinate", "in.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1,"1"]]}}]})",
       "", "in.geojson: $.features[0].geometry.coordinates[1][1]: expected a number", 2},
      {"json number too large", "in.geojson", R"({"type":"LineString","coordinates":[[0,1e400]]})",
       "", "in.geojson:1:40: coordinate 1e400 is not a finite number", 2},
      {"json NUL", "in.geojson",
       std::string(R"({"type":"LineString","coordinates":[[0,0],[1,1]]})") + '\0' + "[", "",
       "in.geojson:1:50: a NUL byte", 2},
      {"json duplicate type", "in.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1,1]],"type":"Point"}}]})",
       "", "in.geojson: $.features[0].geometry: duplicate key \"type\"", 2},
      {"json duplicate coordinates", "in.geojson",
       R"({"type":"LineString","coordinates":[[0,0],[1,1]],"coordinates":[[5,5],[6,6]]})", "",
       "in.geojson: $: duplicate key \"coordinates\"", 2},
      {"json nested 70,000 deep in a foreign member", "in.geojson",
       R"({"type":"LineString","x":)" + std::string(70000, '[') + std::string(70000, ']') +
           R"(,"coordinates":[[0,0],[1,1]]})",
       "", "in.geojson:1:281: arrays and objects nested too deeply", 2},
      {"json polygon with --strict", "in.geojson", R"({"type":"Polygon","coordinates":[]})",
       "--strict", "in.geojson: $.type: Polygon is not a line", 2},
      {"dxf code", "in.dxf", "0\nSECTION\nabc\nENTITIES\n", "",
       "in.dxf:3:1: expected a group code, found 'abc'", 2},
      {"dxf odd", "in.dxf", "0\nSECTION\n2\n", "", "in.dxf:3:1: a group code without its value", 2},
      {"dxf plus minus", "in.dxf",
       "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n+-1\n20\n2\n11\n0\n21\n0\n0\nENDSEC\n0\nEOF\n", "",
       "in.dxf:8:1: expected a number, found '+-1'", 2},
      {"dxf cut off in a section", "in.dxf",
       "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n20\n2\n11\n0\n21\n0\n", "",
       "in.dxf:2:1: the section that starts here has no ENDSEC", 2},
      {"dxf cut off before EOF", "in.dxf",
       "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n20\n2\n11\n0\n21\n0\n0\nENDSEC\n", "",
       "in.dxf:17:1: the file ends without EOF", 2},
      {"dxf line without end", "in.dxf",
       "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n20\n2\n0\nENDSEC\n", "",
       "in.dxf:6:1: LINE without both end points", 2},
      {"dxf inserts standing for 10^9 segments", "in.dxf", bomb, "",
       "in.dxf:" + LineOfLast(bomb, "INSERT") + ":1: block inserts expand to more than", 2},
      {"binary dxf layer name that would move a point", "in.dxf",
       binaryStart + std::string("\0\0LINE\0\x08\0x\n11\n500\0", 19), "",
       "in.dxf: binary DXF, byte 53: a line break in a text value", 2},
      {"binary dxf unknown group code", "in.dxf", binaryStart + "\xff\xffx", "",
       "in.dxf: binary DXF, byte 43: unknown group code 65535", 2},
      {"binary dxf cut short", "in.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0SECT", 28),
       "", "in.dxf: binary DXF, byte 24: a text value without its terminating zero", 2},
      {"missing file", "unused.txt", "", "missing.txt", "polyjoin: missing.txt: cannot open", 2},
      {"a folder", "unused.txt", "", ". --from txt", "polyjoin: .: cannot read: it is a folder", 2},
      {"a folder on standard input", "unused.txt", "", "< . --from wkt",
       "polyjoin: <stdin>: cannot read: it is a folder", 2},
      {"unknown format", "in.txt", "", "--from shapefile", "polyjoin: unknown input format", 2},
      {"unknown option", "in.txt", "", "--fast", "polyjoin: The following argument", 2},
      {"decimals out of range", "in.txt", "", "--decimals 16",
       "polyjoin: decimals must be 0 to 15, not 16", 2},
      {"decimals and tolerance", "in.txt", "", "--decimals 2 --tolerance 0.1",
       "polyjoin: decimals and tolerance cannot be given together", 2},
      {"negative tolerance", "in.txt", "", "--tolerance -1",
       "polyjoin: tolerance must be a finite number >= 0", 2},
      {"no input format", "in", "", "", "polyjoin: cannot tell the input format", 2},
      {"an output extension of no format", "in.txt", "0 0 1 1\n", "--output x.kml",
       "polyjoin: x.kml: polyjoin writes no kml; it writes csv, wkt,", 2},
      {"svg is not read", "in.svg", "<svg/>", "", "polyjoin: svg cannot be read", 2},
  };
  Scratch scratch;
  for (const BadCase& c : cases) {
    WriteFile(scratch.path() / c.file, c.content);
    // "--strict" becomes "in.wkt --strict", while "missing.txt" or "< . --from wkt" runs as it
    // stands. In the latter cases the file written above is not used.
    const std::string arguments = c.arguments.empty() || c.arguments.rfind("--", 0) == 0
                                      ? std::string(c.file) + " " + c.arguments
                                      : c.arguments;
    const ToolRun run = scratch.run(arguments);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    // Every message starts with the tool's name.
    const std::string message =
        c.message.rfind("polyjoin: ", 0) == 0 ? c.message : "polyjoin: " + c.message;
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << c.name << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.name;
    // The usage text is expected only where the case's name contains "format" and its message
    // starts with the tool's own name. Renaming such a case would silently drop the check.
    if (c.message.rfind("polyjoin: ", 0) == 0 && c.status == 2 &&
        std::string(c.name).find("format") != std::string::npos) {
      EXPECT_NE(run.err.find("usage: polyjoin"), std::string::npos) << c.name;
    }
  }
}

// An input without segments, whatever it holds besides, is what an empty
// file is: an empty output and status 0, in every output format.
TEST(Polyjoin, AnInputWithoutSegmentsIsAnEmptyOutput) {
  const struct {
    const char* name;
    const char* file;
    const char* content;
  } cases[] = {
      {"a csv header alone", "in.csv", "x0,y0,x1,y1\n"},
      {"the tool's csv header alone", "in.csv", "polyline,point,x,y\n"},
      {"comments alone", "in.txt", "# nothing yet\n\n"},
      {"an empty collection", "in.geojson", R"({"type":"FeatureCollection","features":[]})"},
  };
  Scratch scratch;
  // The outputs below are compared with what this empty file gives in the same format and not with
  // fixed texts, so a change to a format's empty form needs no change here.
  WriteFile(scratch.path() / "empty.txt", "");
  for (const char* to : {"wkt", "geojson", "csv"}) {
    const ToolRun empty = scratch.run(std::string("empty.txt --to ") + to);
    ASSERT_EQ(empty.status, 0) << to << ": " << empty.err;
    for (const auto& c : cases) {
      WriteFile(scratch.path() / c.file, c.content);
      const ToolRun run = scratch.run(std::string(c.file) + " --to " + to);
      EXPECT_EQ(run.status, 0) << c.name << ", " << to << ": " << run.err;
      EXPECT_EQ(run.out, empty.out) << c.name << ", " << to;
      // Having nothing to join is no reason for a warning either.
      EXPECT_EQ(run.err, "") << c.name << ", " << to;
    }
  }
}

TEST(Polyjoin, NothingPartialIsEverLeft) {
  Scratch scratch;
  WriteFile(scratch.path() / "out.wkt", "LINESTRING (7 7, 8 8)\n");
  // The mistake comes on the second line, after a segment that reads well, so a tool that wrote
  // while it read would already have touched the output.
  WriteFile(scratch.path() / "bad.txt", "0 0 1 0\n0 0 1 x\n");
  EXPECT_EQ(scratch.run("bad.txt -o out.wkt").status, 2);
  EXPECT_EQ(ReadFile(scratch.path() / "out.wkt"), "LINESTRING (7 7, 8 8)\n")
      << "a failed run leaves the old output as it was";
  ASSERT_EQ(scratch.run(Data("drawing.txt") + " -o out.wkt").status, 0);
  EXPECT_EQ(ReadFile(scratch.path() / "out.wkt"), ReadFile(kData / "expected.wkt"));
  // The message's front() is evaluated only when the check fails, which is when the list has an
  // entry, so a passing check does not touch an empty list. The later checks for temporaries rely
  // on the same thing.
  EXPECT_TRUE(scratch.temporaries().empty()) << scratch.temporaries().front();
}

// More threads than the cores the process may use only wait for each other:
// POLYJOIN_THREADS is cut to them, with a warning, and the output is the same.
TEST(Polyjoin, ThreadsFollowTheCoresTheProcessMayUse) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.txt", "0 0 1 0\n1 0 2 0\n");
  // `prefix` goes straight before the quoted tool in a shell command, so it must end in a blank.
  // Its variable assignment holds for that one command and leaves the test's own environment
  // alone.
  struct Case {
    const char* name;
    std::string prefix;   // the shell words before the tool
    std::string warning;  // the start of the warning, empty for none
  };
  const std::string tool = "'" + kTool + "' in.txt";
  const Case cases[] = {
      {"a count the cores hold", "POLYJOIN_THREADS=1 ", ""},
      {"far more than any machine has", "POLYJOIN_THREADS=100000 ",
       "polyjoin: warning: POLYJOIN_THREADS=100000 is more than the "},
      {"more than one core of affinity", "POLYJOIN_THREADS=3 taskset -c 0 ",
       "polyjoin: warning: POLYJOIN_THREADS=3 is more than the 1 cores this process may use; 1 "
       "threads are used"},
  };
  for (const Case& c : cases) {
    // taskset may not be installed. Only its case is left out then, and the others still run.
    if (c.prefix.find("taskset") != std::string::npos &&
        scratch.shell("command -v taskset").status != 0) {
      continue;
    }
    const auto run = scratch.shell(c.prefix + tool);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "LINESTRING (0 0, 1 0, 2 0)\n") << c.name;
    if (c.warning.empty()) {
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      EXPECT_EQ(run.err.rfind(c.warning, 0), 0u) << c.name << ": " << run.err;
    }
  }
}

// A run that takes a while says which step it is in when asked (or on a
// terminal); a short one, or one not asked, says nothing. The input comes
// late down a pipe, so that the reading takes two seconds.
TEST(Polyjoin, ALongRunShowsItsStepWhenAsked) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.txt", "0 0 1 0\n1 0 2 0\n");
  // The subshell holds back the data, not the tool: it starts at once and waits on its standard
  // input, so the delay counts as reading. `options` is appended directly and must begin with a
  // blank or be empty.
  const auto slowInput = [](const std::string& options) {
    return "{ (sleep 2; cat in.txt) | '" + kTool + "' --from txt - -o out.wkt" + options + "; }";
  };
  struct Case {
    const char* name;
    std::string command;
    bool shown;
  };
  const Case cases[] = {
      {"long, asked", slowInput(" --progress"), true},
      {"long, not asked, not a terminal", slowInput(""), false},
      {"short, asked", "'" + kTool + "' in.txt -o out.wkt --progress", false},
  };
  for (const Case& c : cases) {
    const auto run = scratch.shell(c.command);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(ReadFile(scratch.path() / "out.wkt"), "LINESTRING (0 0, 1 0, 2 0)\n") << c.name;
    if (c.shown) {
      EXPECT_EQ(run.err.rfind("polyjoin: reading <stdin> ... ", 0), 0u)
          << c.name << ": " << run.err;
      // The progress line must be ended before the tool exits, or the next output on a terminal
      // would continue it.
      EXPECT_EQ(run.err.back(), '\n') << c.name;
    } else {
      EXPECT_EQ(run.err, "") << c.name;
    }
  }
}

// The peak resident memory of the tool on `arguments` with POLYJOIN_THREADS
// at `threads`, in KiB, from the kernel's account of the finished child.
long PeakKiB(const Scratch& scratch, const std::string& arguments, int threads) {
  // The child turns into the shell and, by that shell's exec, into the tool, so the pid waited for
  // is the tool's own. Setting the variable after the fork leaves the test's environment as it
  // was, and 127 marks a shell that could not be started.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("POLYJOIN_THREADS", std::to_string(threads).c_str(), 1);
    ::execl("/bin/sh", "sh", "-c",
            ("cd '" + scratch.path().string() + "' && exec '" + kTool + "' " + arguments).c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  // The figure of a failed run would mean nothing, so the failure is recorded here. It has to be
  // an EXPECT: an ASSERT returns without a value, which a function that returns a long cannot do.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments;
  return usage.ru_maxrss;
}

// A hub of many ends at one point is one huge part of the keying; its memory
// must not be taken again for every thread.
TEST(Polyjoin, AHubTakesNoMoreMemoryOnMoreThreads) {
  Scratch scratch;
  std::string hub;
  // Each turn adds two segments with an end at (0, 0), one written outwards and one inwards, so
  // 600,000 ends share that point while the far ends (i, 1) and (-i, 1) are all different.
  for (int i = 1; i <= 300000; ++i) {
    hub += "0 0 " + std::to_string(i) + " 1\n" + std::to_string(-i) + " 1 0 0\n";
  }
  WriteFile(scratch.path() / "hub.txt", hub);
  const long one = PeakKiB(scratch, "hub.txt -o out1.wkt", 1);
  // On a machine with fewer than eight cores the tool cuts the count, as the thread test above
  // shows, and the comparison then covers that many threads only.
  const long eight = PeakKiB(scratch, "hub.txt -o out8.wkt", 8);
  EXPECT_EQ(ReadFile(scratch.path() / "out1.wkt"), ReadFile(scratch.path() / "out8.wkt"));
  // A few MiB a thread for stacks and small tables (more under the
  // sanitizers), never the hub's again: that was three times as much.
  EXPECT_LT(eight, one + std::max(24L * 1024, one / 4))
      << "1 thread: " << one << " KiB, 8 threads: " << eight;
}

TEST(Polyjoin, HelpAndVersion) {
  Scratch scratch;
  const ToolRun help = scratch.run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--split-at-junctions"), std::string::npos);
  // The statuses the other tests rely on: a folder as target gives 1, bad input or options 2, and
  // a memory limit 3. A change to one of them must be made in the help as well.
  EXPECT_NE(help.out.find("0 done, 1 cannot write, 2 bad input or usage, 3 out of memory"),
            std::string::npos);
  const ToolRun version = scratch.run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("polyjoin ", 0), 0u);
}

// Sanitizers reserve far more address space than the memory limits below.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature, where the macro above is GCC's way. The
// query stands in an #if of its own, since a preprocessor that lacks __has_feature could not parse
// it within the outer condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// `count` segments that join with none of the others, one output line each.
std::string SeparateSegments(std::size_t count) {
  std::string text;
  // Segment i runs from (i, 0) to (i, 1), so no two of them share an end: for 2 the text is "2 0 2
  // 1".
  for (std::size_t i = 0; i < count; ++i) {
    const std::string x = std::to_string(i);
    text += x + " 0 " + x + " 1\n";
  }
  return text;
}

// One kind of thing that -o may name. `prepare` sets it up in a fresh folder, the tool runs once,
// and `check` looks at what became of it. A false from `prepare` skips the case, for instance
// where it would take root.
struct TargetCase {
  const char* name;
  std::function<bool(const fs::path&)> prepare;  // makes the target; false: not here
  std::string output;                            // the -o argument
  int status;
  std::function<void(const fs::path&, const ToolRun&)> check;
};

TEST(Polyjoin, OutputTargets) {
  const std::string expected = ReadFile(kData / "expected.wkt");
  // 246 + 4 = 250 bytes, where Linux file systems commonly allow 255. The target's name with
  // ".tmp-" and anything more after it would be too long, so the temporary's name cannot simply be
  // built that way.
  const std::string longName = std::string(246, 'a') + ".wkt";
  // Filled by the reader thread and looked at by the FIFO's check, which runs only after that
  // thread is joined.
  std::string fromFifo;
  const auto kept = [](const char* name) {
    return [name](const fs::path& folder) {
      WriteFile(folder / name, "old\n");
      return true;
    };
  };
  const TargetCase cases[] = {
      {"standard output", kept("unused"), "-", 0,
       [&](const fs::path& folder, const ToolRun& run) {
         EXPECT_EQ(run.out, expected);
         // A lone "-" means standard output and must not be taken for a file of that name.
         EXPECT_FALSE(fs::exists(folder / "-"));
       }},
      {"a FIFO is written through",
       [](const fs::path& folder) { return ::mkfifo((folder / "out").c_str(), 0600) == 0; }, "out",
       0,
       [&](const fs::path& folder, const ToolRun&) {
         EXPECT_EQ(fromFifo, expected);
         // Had the output been renamed into place as for a regular file, an ordinary file would
         // stand here instead of the FIFO.
         EXPECT_TRUE(fs::is_fifo(folder / "out"));
       }},
      {"a character device is written through",
       [](const fs::path& folder) {
         // Making a device node takes root. Numbers 1 and 3 are those of /dev/null on Linux, so
         // the node swallows what is written to it, and only its kind can be checked afterwards.
         return ::geteuid() == 0 &&
                ::mknod((folder / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       },
       "null", 0,
       [](const fs::path& folder, const ToolRun&) {
         EXPECT_TRUE(fs::is_character_file(folder / "null"));
       }},
      {"a symbolic link keeps pointing at its replaced target",
       [](const fs::path& folder) {
         WriteFile(folder / "real.wkt", "old\n");
         fs::create_symlink("real.wkt", folder / "link.wkt");
         return true;
       },
       "link.wkt", 0,
       [&](const fs::path& folder, const ToolRun&) {
         // The link is relative and its text must be unchanged: the new file has to take the place
         // of real.wkt, not of the link.
         EXPECT_EQ(fs::read_symlink(folder / "link.wkt"), "real.wkt");
         EXPECT_EQ(ReadFile(folder / "real.wkt"), expected);
       }},
      {"a dangling symbolic link gets its target",
       [](const fs::path& folder) {
         fs::create_symlink("made.wkt", folder / "link.wkt");
         return true;
       },
       "link.wkt", 0,
       [&](const fs::path& folder, const ToolRun&) {
         EXPECT_TRUE(fs::is_symlink(folder / "link.wkt"));
         EXPECT_EQ(ReadFile(folder / "made.wkt"), expected);
       }},
      {"a private file stays private, with its owner",
       [](const fs::path& folder) {
         WriteFile(folder / "out.wkt", "old\n");
         fs::permissions(folder / "out.wkt", fs::perms::owner_read | fs::perms::owner_write);
         // Only root may give a file away, so for anyone else the case covers just the mode. The
         // two ids are different, so that a mix-up of owner and group would show.
         return ::geteuid() != 0 || ::chown((folder / "out.wkt").c_str(), 4242, 4243) == 0;
       },
       "out.wkt", 0,
       [&](const fs::path& folder, const ToolRun&) {
         struct stat status {};
         ASSERT_EQ(::stat((folder / "out.wkt").c_str(), &status), 0);
         // The mask keeps the permission bits together with the set-id and sticky bits and drops
         // the file's type. A new file made with the default mode would usually be readable by
         // others and fail here.
         EXPECT_EQ(status.st_mode & 07777, 0600u);
         if (::geteuid() == 0) {
           EXPECT_EQ(status.st_uid, 4242u);
           EXPECT_EQ(status.st_gid, 4243u);
         }
         EXPECT_EQ(ReadFile(folder / "out.wkt"), expected);
       }},
      {"a hard link is replaced, the other link keeps the old file",
       [](const fs::path& folder) {
         WriteFile(folder / "a.wkt", "old\n");
         fs::create_hard_link(folder / "a.wkt", folder / "b.wkt");
         return true;
       },
       "a.wkt", 0,
       [&](const fs::path& folder, const ToolRun&) {
         EXPECT_EQ(ReadFile(folder / "a.wkt"), expected);
         // The old text under the other name shows that the output is a new file put in place of
         // the name, and that the old one is not overwritten in place.
         EXPECT_EQ(ReadFile(folder / "b.wkt"), "old\n");
       }},
      {"a name of 250 bytes", kept("unused"), longName, 0,
       [&](const fs::path& folder, const ToolRun&) {
         EXPECT_EQ(ReadFile(folder / longName), expected);
       }},
      {"a folder is not replaced",
       [](const fs::path& folder) { return fs::create_directory(folder / "out.wkt"); }, "out.wkt",
       1,
       [](const fs::path& folder, const ToolRun& run) {
         EXPECT_EQ(run.err, "polyjoin: out.wkt: cannot write: it is a folder\n");
         EXPECT_TRUE(fs::is_directory(folder / "out.wkt"));
       }},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    if (!c.prepare(scratch.path())) continue;
    const fs::path target = scratch.path() / c.output;
    std::thread reader;
    // Opening a FIFO for writing blocks until someone opens it for reading, so the reader must be
    // under way before the tool runs, and in another thread, since the run is waited for here.
    if (fs::is_fifo(target)) {
      reader = std::thread([&] { fromFifo = ReadFile(target); });
    }
    const ToolRun run = scratch.run(Data("drawing.wkt") + " --to wkt -o '" + c.output + "'");
    if (reader.joinable()) {
      // Lets the reader go should the tool never have opened the FIFO.
      const int writer = ::open(target.c_str(), O_WRONLY | O_NONBLOCK);
      // If the reader has already finished, the non-blocking open fails and there is nothing to
      // close. If it is still waiting for a writer, this open releases it and the close gives it
      // an empty file.
      if (writer >= 0) ::close(writer);
      // Only after the join may fromFifo be read by the check; a thread still joinable at the end
      // of the loop's body would also end the whole program.
      reader.join();
    }
    EXPECT_EQ(run.status, c.status) << run.err;
    c.check(scratch.path(), run);
    EXPECT_TRUE(scratch.temporaries().empty()) << scratch.temporaries().front();
  }
}

// Whether this process may trace its children: a sandbox may forbid it.
bool CanTraceChildren() {
#if defined(__x86_64__)
  // Tried once, on a throwaway child, and remembered for later calls. PTRACE_SEIZE does not stop
  // the child, so it can be killed and reaped in the same way whether or not the attempt worked.
  static const bool can = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    const bool traced = ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return traced;
  }();
  return can;
#else
  // The tracing below reads a register by its x86-64 name, so other machines take the way by
  // inotify.
  return false;
#endif
}

// Without tracing: starts the tool, stops it as soon as its temporary file
// appears and sends it `signal`, as near as the machine's timing allows.
// Nothing when the tool got past its writing first.
std::optional<ToolRun> SignalOnTemporary(const Scratch& scratch,
                                         const std::vector<std::string>& arguments, int signal) {
  // The watch is set up before the tool starts, so the creation of its temporary cannot slip by
  // unnoticed.
  const int events = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(events, scratch.path().c_str(), IN_CREATE);
  const pid_t tool = scratch.start(arguments);
  bool created = false;
  alignas(inotify_event) char buffer[4096];
  pollfd ready{events, POLLIN, 0};
  // Ends at the first temporary, or when a minute passes without any event. A tool that has
  // already ended is still unreaped at this point, so its pid cannot have gone to another process.
  while (!created && ::poll(&ready, 1, 60000) == 1) {
    const ssize_t size = ::read(events, buffer, sizeof buffer);
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      created |= event->len > 0 && std::string(event->name).find(".tmp-") != std::string::npos;
      // Events have no fixed size: each is a header followed by `len` bytes of name, and one read
      // may return several of them.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(events);
  ::kill(tool, SIGSTOP);
  // The event tells only that a temporary was made. That it still exists after the stop is what
  // shows the tool has not yet renamed or removed it.
  const bool caughtWriting = created && !scratch.temporaries().empty();
  ::kill(tool, signal);
  ::kill(tool, SIGCONT);
  // Waits before looking at the result, so the child is reaped in both outcomes. The signal sent
  // during the stop takes effect once SIGCONT lets the tool go on.
  const ToolRun run = scratch.wait(tool);
  if (!caughtWriting) return std::nullopt;
  return run;
}

// Starts the tool under ptrace and, at the first write it makes while its
// temporary exists, sends it `signal` and lets it go: the signal then arrives
// in the middle of the writing however busy the machine is. Nothing when the
// tool never wrote with a temporary present.
std::optional<ToolRun> SignalWhileWriting(const Scratch& scratch,
                                          const std::vector<std::string>& arguments, int signal) {
#if defined(__x86_64__)
  const pid_t tool = scratch.start(arguments);
  // TRACESYSGOOD marks the stops at system calls so that they can be told from real signals, and
  // EXITKILL ends the tool should the test die. Only the tool's first thread is traced: a write
  // made by another thread would not be seen here.
  if (::ptrace(PTRACE_SEIZE, tool, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    scratch.wait(tool);
    return std::nullopt;
  }
  ::ptrace(PTRACE_INTERRUPT, tool, nullptr, nullptr);
  // Seizing leaves the tool running, while PTRACE_SYSCALL needs it stopped. The interrupt and this
  // first wait bring it to a stop before the loop.
  int status = 0;
  ::waitpid(tool, &status, 0);
  int pending = 0;  // a signal of the tool's own, passed on
  while (true) {
    ::ptrace(PTRACE_SYSCALL, tool, nullptr, pending);
    // Cleared right after it is passed on, or the same signal would be delivered again at each
    // following stop.
    pending = 0;
    // The tool ended before it was caught writing. This wait has reaped it, so there is nothing
    // left to wait for.
    if (::waitpid(tool, &status, 0) != tool || WIFEXITED(status) || WIFSIGNALED(status)) {
      return std::nullopt;
    }
    if (!WIFSTOPPED(status)) continue;
    // With TRACESYSGOOD a stop at a system call reports SIGTRAP with bit 0x80 set, 5 + 128 = 133,
    // which no signal's own stop does.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // Not a system call: a signal to deliver, or the stop of a group.
      if (status >> 16 == 0) pending = WSTOPSIG(status);
      continue;
    }
    // orig_rax keeps the number of the call, whereas rax holds the result by the time the call
    // returns. Each call stops the tool twice, on entry and on return, and either stop will do.
    const long call =
        ::ptrace(PTRACE_PEEKUSER, tool, offsetof(user_regs_struct, orig_rax), nullptr);
    const bool writing = call == SYS_write || call == SYS_pwrite64 || call == SYS_writev ||
                         call == SYS_fsync || call == SYS_fdatasync;
    // The temporary has to be there too, since the tool may also write elsewhere, and a signal at
    // that time would prove nothing about cleaning up. The signal is sent while the tool is
    // stopped and arrives as the detach lets it go.
    if (writing && !scratch.temporaries().empty()) {
      ::kill(tool, signal);
      ::ptrace(PTRACE_DETACH, tool, nullptr, nullptr);
      return scratch.wait(tool);
    }
  }
#else
  (void)scratch, (void)arguments, (void)signal;
  return std::nullopt;
#endif
}

// For SIGXFSZ the test sends nothing: the kernel raises it once the tool writes past its limit on
// file size.
struct SignalCase {
  const char* name;
  int signal;
  bool sentByTest;  // else the tool raises it itself by passing its file size limit
};

TEST(Polyjoin, AFatalSignalWhileWritingLeavesNoTemporary) {
  const SignalCase cases[] = {
      {"SIGTERM", SIGTERM, true}, {"SIGINT", SIGINT, true},    {"SIGHUP", SIGHUP, true},
      {"SIGQUIT", SIGQUIT, true}, {"SIGPIPE", SIGPIPE, true},  {"SIGUSR1", SIGUSR1, true},
      {"SIGALRM", SIGALRM, true}, {"SIGXFSZ", SIGXFSZ, false},
  };
  // Enough to take several writes.
  const std::string input = SeparateSegments(100000);
  // A GIS output is written into a temporary folder, which must go too.
  std::vector<std::string> outputs{"out.wkt"};
#ifdef POLYJOIN_HAVE_GDAL
  outputs.insert(outputs.end(), {"out.gpkg", "out.shp"});
#endif
  for (const std::string& output : outputs) {
    for (const SignalCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " writing " + output);
      Scratch scratch;
      WriteFile(scratch.path() / "in.txt", input);
      // An output from before, so that the end of the loop can show it was neither replaced nor
      // removed by the interrupted run.
      WriteFile(scratch.path() / output, "old\n");
      const std::vector<std::string> arguments{"in.txt", "-o", output};
      if (c.sentByTest) {
        std::optional<ToolRun> run;
        // Tracing catches the write whatever the timing, so a miss there is a failure. Without it
        // a miss may only mean that the tool was quicker, which leads to a new attempt and at last
        // to a skip.
        if (CanTraceChildren()) {
          run = SignalWhileWriting(scratch, arguments, c.signal);
          ASSERT_TRUE(run) << "the tool was never caught writing beside a temporary";
        } else {
          // Untraced, a busy machine may let the tool finish first: try again.
          for (int attempt = 0; attempt < 10 && !run; ++attempt) {
            // An attempt that came too late has let the tool finish and replace the output, so the
            // old text must be put back each time.
            WriteFile(scratch.path() / output, "old\n");
            run = SignalOnTemporary(scratch, arguments, c.signal);
          }
          if (!run) GTEST_SKIP() << "no tracing here, and the tool was never caught mid-write";
        }
        // The shell's way of naming a death by signal: SIGTERM is 15, so 143. The tool must clean
        // up and still end as one killed by the signal.
        EXPECT_EQ(run->status, 128 + c.signal);
      } else {
        // The output for 100,000 segments is far larger than 4,096 bytes, so the limit is hit
        // while the temporary is being written.
        const ToolRun run = scratch.wait(scratch.start(arguments, RLIMIT_FSIZE, 4096));
        EXPECT_EQ(run.status, 128 + c.signal);
      }
      EXPECT_TRUE(scratch.temporaries().empty()) << scratch.temporaries().front();
      EXPECT_EQ(ReadFile(scratch.path() / output), "old\n");
    }
  }
}

// `addressSpace` is what the tool may use for its work; the test adds to it what the program needs
// merely to start.
struct MemoryCase {
  const char* name;
  std::function<void(const fs::path&)> makeInput;  // in.txt
  rlim_t addressSpace;
};

// 17 MiB of WKT, past the size from which the tool starts itself again.
std::string LargeWkt() {
  std::string text;
  for (int i = 0; text.size() < (17u << 20); ++i) {
    // Runs through 40,000 values of x before y moves on by one, so 40,001 gives x 500001 and y
    // 5000001. Each segment spans .5 to .75 of its own y and shares no end with another, which
    // keeps the output as large as the input.
    const std::string x = std::to_string(500000 + i % 40000),
                      y = std::to_string(5000000 + i / 40000);
    text += "LINESTRING (" + x + ".25 " + y + ".5, " + x + ".25 " + y + ".75)\n";
  }
  return text;
}

TEST(Polyjoin, ALargeInputGivesTheSameOutputWhateverTheAllocatorSettings) {
  // From 16 MiB on, the tool starts itself again with huge pages for its
  // allocator unless GLIBC_TUNABLES is set: its options, input and output
  // must come through that unchanged, and its warning be said once.
  Scratch scratch;
  // The point is there for its warning: a tool that had begun to read before it started itself
  // again would give it twice.
  const std::string text = "POINT (1 2)\n" + LargeWkt();
  WriteFile(scratch.path() / "in.wkt", text);
  const std::string arguments = "in.wkt --to geojson -o out.geojson";
  // With the variable already set the tool would not restart, and both runs would go the same way.
  ASSERT_EQ(::getenv("GLIBC_TUNABLES"), nullptr) << "the test needs the setting unset";
  const ToolRun restarted = scratch.run(arguments);
  // Read before the second run, which writes to the same file.
  const std::string restartedOut = ReadFile(scratch.path() / "out.geojson");
  ::setenv("GLIBC_TUNABLES", "", 1);
  const ToolRun asItIs = scratch.run(arguments);
  ::unsetenv("GLIBC_TUNABLES");
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_EQ(
      restarted.err,
      "polyjoin: in.wkt: skipped what is not a line: 1 POINT (--strict makes this an error)\n");
  EXPECT_EQ(asItIs.err, restarted.err);
  EXPECT_EQ(ReadFile(scratch.path() / "out.geojson"), restartedOut);
  // Two empty outputs would be equal as well, so the size must show that the segments really came
  // through.
  EXPECT_GT(restartedOut.size(), text.size() / 2);
}

TEST(Polyjoin, RunningOutOfMemoryIsItsOwnFailure) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limits";
#ifdef POLYJOIN_HAVE_GDAL
  // GDAL's hundred shared libraries take this much address space before main.
  constexpr rlim_t kStartup = 256u << 20;
#else
  constexpr rlim_t kStartup = 0;
#endif
  const MemoryCase cases[] = {
      {"while reading",  // a sparse file, larger than the limit, that begins as text
       [](const fs::path& folder) {
         // Growing the file leaves a hole, so 512 MiB take almost no room on disk, yet cannot fit
         // into 64 MiB of address space. The first line is a real segment, which keeps the input
         // from being refused as bad before memory matters.
         WriteFile(folder / "in.txt", "0 0 1 0\n");
         fs::resize_file(folder / "in.txt", 512u << 20);
       },
       64u << 20},
      {"while joining",  // a short text whose point table is larger than the limit
       [](const fs::path& folder) {
         std::string text;
         // Eight bytes a line make 16 MB, which fit well under the 128 MiB, so the reading
         // succeeds and memory runs out only in what is built from the segments.
         for (int i = 0; i < 2000000; ++i) text += "0 0 1 0\n";
         WriteFile(folder / "in.txt", text);
       },
       128u << 20},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    c.makeInput(scratch.path());
    const ToolRun run = scratch.wait(
        scratch.start({"in.txt", "-o", "out.wkt"}, RLIMIT_AS, kStartup + c.addressSpace));
    EXPECT_EQ(run.status, 3);
    // The whole of standard error: no message of the C++ library or of the shell may come with it.
    EXPECT_EQ(run.err, "polyjoin: out of memory\n");
    EXPECT_FALSE(fs::exists(scratch.path() / "out.wkt"));
    EXPECT_TRUE(scratch.temporaries().empty()) << scratch.temporaries().front();
  }
}

}  // namespace

namespace {

// A shell command that runs the tool with `arguments` (a redirection of
// standard input in them wins) under at most `dataBytes` of data and
// `seconds` of time, where an input read whole before it is refused would
// take hours and gigabytes.
// (The sanitizers' shadow memory takes more data than any such limit.)
std::string Bounded(const std::string& arguments, std::size_t dataBytes, int seconds) {
  // ulimit -d counts in KiB, hence the shift by 10: 512 MiB become 524288. The inner shell gets
  // the tool as $0 and the arguments as $@, so their quoting survives. If the time runs out,
  // timeout itself returns 124, which a test expecting 2 reports as a failure.
  const std::string limit =
      kSanitized ? "" : "ulimit -d " + std::to_string(dataBytes >> 10) + " && ";
  return "{ sh -c '" + limit + "exec timeout " + std::to_string(seconds) + " \"$0\" \"$@\"' '" +
         kTool + "' " + arguments + "; }";
}

}  // namespace

TEST(Polyjoin, AnInputThatCannotBeginIsRefusedAtItsFirstByte) {
  // A terabyte of NUL bytes, sparse on disk: mapped, copied for GDAL or
  // coming down a pipe, it is refused at 1:1 before the rest is read.
  std::string token = "'";
  // A message quotes at most 40 characters of a token and then "...". Each NUL is shown as \x00,
  // so forty of those stand for the endless token.
  for (int i = 0; i < 40; ++i) token += "\\x00";
  token += "...'";
  struct NulCase {
    const char* name;
    const char* file;  // made a sparse terabyte
    std::string arguments;
    std::string message;
  };
  std::vector<NulCase> cases = {
      {"text", "in.txt", "in.txt", "in.txt:1:1: expected a number, found " + token},
      {"CSV", "in.csv", "in.csv", "in.csv:1:1: expected a number, found " + token},
      {"WKT", "in.wkt", "in.wkt",
       "in.wkt:1:1: expected a geometry such as LINESTRING, found " + token},
      {"DXF", "in.dxf", "in.dxf", "in.dxf:1:1: expected a group code, found " + token},
      {"standard input from a file", "in.wkt", "--from wkt < in.wkt",
       "<stdin>:1:1: expected a geometry such as LINESTRING, found " + token},
  };
#ifdef POLYJOIN_HAVE_GDAL
  cases.push_back({"DXF through GDAL", "in.dxf", "--from gdal in.dxf",
                   "in.dxf:1:1: expected a group code, found " + token});
#endif
  for (const NulCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteFile(scratch.path() / c.file, "");
    // resize_file needs an existing file, hence the empty one just written. The file system must
    // allow sparse files of 2^40 bytes.
    fs::resize_file(scratch.path() / c.file, std::uintmax_t{1} << 40);
    // Both limits are far below what a terabyte would take, so a reader that went through the
    // input first would fail here by memory or by time.
    const ToolRun run = scratch.shell(Bounded(c.arguments, 512u << 20, 10));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "polyjoin: " + c.message + "\n");
  }
  // A pipe has no size to ask for and cannot be mapped, so the refusal must come from the first
  // bytes that arrive. The pipeline's status is that of its last command, the tool, and not that
  // of head, whose writing is cut off.
  const std::pair<const char*, std::string> piped[] = {
      {"wkt", "expected a geometry such as LINESTRING, found " + token},
      {"geojson", "a NUL byte, which JSON text never holds"},
  };
  for (const auto& [format, message] : piped) {
    SCOPED_TRACE(format);
    Scratch scratch;
    const ToolRun run =
        scratch.shell("{ head -c 100G /dev/zero | " +
                      Bounded(std::string("--from ") + format, 512u << 20, 10) + "; }");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "polyjoin: <stdin>:1:1: " + message + "\n");
  }
}

TEST(Polyjoin, StartedThroughTheLoaderItIsStillItself) {
  // Then /proc/self/exe is the loader: a large input must not start that
  // again, and the GDAL module is found beside the tool, not the loader.
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  if (!fs::exists(loader)) GTEST_SKIP() << "no " << loader;
  // With the variable set the tool would not try to restart itself, and the test would pass
  // without having tried anything.
  ASSERT_EQ(::getenv("GLIBC_TUNABLES"), nullptr) << "the test needs the setting unset";
  Scratch scratch;
  WriteFile(scratch.path() / "in.wkt", LargeWkt());
  const auto throughLoader = [&](const std::string& arguments) {
    // Names the base's run to start the loader as the program, with the tool's path as its first
    // argument.
    return scratch.tool_test::Scratch::run(loader, "'" + kTool + "' " + arguments);
  };
  // The same input started in the plain way gives the output to compare with, so the test needs no
  // expected file of this size.
  const ToolRun direct = scratch.run("in.wkt -o direct.wkt");
  const ToolRun loaded = throughLoader("in.wkt -o loaded.wkt");
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(ReadFile(scratch.path() / "loaded.wkt"), ReadFile(scratch.path() / "direct.wkt"));
#ifdef POLYJOIN_HAVE_GDAL
  const ToolRun gis = throughLoader(Data("drawing.wkt") + " -o out.gpkg");
  EXPECT_EQ(gis.status, 0) << gis.err;
  EXPECT_TRUE(fs::exists(scratch.path() / "out.gpkg"));
#endif
}

TEST(Polyjoin, ALinkPlantedInASharedFolderIsNotFollowed) {
  // In a sticky, world-writable folder, a link of another user to a private
  // file would make the tool create or replace that file with this user's
  // rights; the kernel's rule for such links applies to the output too.
  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user takes root";
  // The test runs as root, so an owner of 0 stands for the tool's own user and kOther for somebody
  // else. The user id need not exist on the machine.
  struct LinkCase {
    const char* name;
    const char* extension;
    uid_t owner;  // of the link
    int status;
  };
  constexpr uid_t kOther = 4242;
  std::vector<LinkCase> cases = {
      {"text, another user's link", ".wkt", kOther, 1},
      {"text, this user's link is followed", ".wkt", 0, 0},
  };
#ifdef POLYJOIN_HAVE_GDAL
  cases.push_back({"GeoPackage, another user's link", ".gpkg", kOther, 1});
  cases.push_back({"FlatGeobuf, another user's link", ".fgb", kOther, 1});
#endif
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const fs::path shared = scratch.path() / "shared";
    fs::create_directory(shared);
    // Mode 1777, as /tmp usually has. Both bits matter, since the rule on other users' links
    // concerns folders that are sticky and writable by everyone.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path secret = scratch.path() / (std::string("private") + c.extension);
    // Only the text cases have a file behind the link beforehand. They show that an existing file
    // is not replaced, and the GIS cases that a missing one is not created.
    if (std::string_view(c.extension) == ".wkt") WriteFile(secret, "kept\n");
    const fs::path link = shared / (std::string("out") + c.extension);
    fs::create_symlink(secret, link);
    // lchown changes the link itself, where chown would follow it and change the private file's
    // owner.
    ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
    const ToolRun run = scratch.run(Data("drawing.wkt") + " -o shared/out" + c.extension);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(secret), ReadFile(kData / "expected.wkt"));
      continue;
    }
    // Names the output as the user gave it, the link's owner by uid, and the folder by its
    // resolved path, hence fs::canonical.
    EXPECT_EQ(run.err, "polyjoin: shared/out" + std::string(c.extension) +
                           ": cannot write: " + "shared/out" + c.extension +
                           " is a symbolic link of another user (uid 4242) in the shared folder " +
                           fs::canonical(shared).string() + ", which is not followed\n");
    if (std::string_view(c.extension) == ".wkt") {
      EXPECT_EQ(ReadFile(secret), "kept\n");
    } else {
      EXPECT_FALSE(fs::exists(secret));
    }
    // The refusal must not remove the link or put a file in its place either.
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

// A drawing of 2 MB, which by its size may give 2^27 segments, whose one
// insert is an array of 10,000 by 10,000 lines.
std::string DxfArrayOfAHundredMillionLines() {
  // The padding in the header only makes the file large: by its size alone it may then give 2^27,
  // about 134 million segments, more than the 10^8 asked for. That bound lets the drawing through,
  // so the refusal must come from the memory limit.
  std::string text = "0\nSECTION\n2\nHEADER\n9\n$PADDING\n1\n" + std::string(2u << 20, 'x') +
                     "\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n"
                     "0\nLINE\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDBLK\n0\nENDSEC\n";
  // Group codes 70 and 71 are the insert's columns and rows and 44 and 45 their spacing, so one
  // entity stands for 10,000 * 10,000 lines.
  return text +
         "0\nSECTION\n2\nENTITIES\n0\nINSERT\n2\nB\n10\n0\n20\n0\n70\n10000\n71\n10000\n"
         "44\n1\n45\n1\n0\nENDSEC\n0\nEOF\n";
}

TEST(Polyjoin, ADxfBoundFollowsTheMemoryItMayUse) {
  // Under 1 GiB of address space, a hundred million segments (26 GB) are
  // refused at the insert at once, as bad input, not as running out.
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit";
  Scratch scratch;
  const std::string dxf = DxfArrayOfAHundredMillionLines();
  WriteFile(scratch.path() / "in.dxf", dxf);
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
  const ToolRun run = scratch.wait(scratch.start({"in.dxf", "-o", "out.wkt"}, RLIMIT_AS, kLimit));
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string start =
      "polyjoin: in.dxf:" + LineOfLast(dxf, "INSERT") + ":1: block inserts expand to more than ";
  ASSERT_TRUE(run.err.starts_with(start)) << run.err;
  // stoull stops at the first character that is no digit, so it takes the bound straight out of
  // the middle of the message.
  const std::uint64_t most = std::stoull(run.err.substr(start.size()));
  // Half of the address space at 260 bytes a segment, the rate behind the 26 GB above: 2^30 / 2 /
  // 260 is 2,064,888 in whole segments. A bound taken from the machine's whole memory would
  // usually be higher and fail here.
  EXPECT_LE(most, kLimit / 2 / 260);
  // The message gives the bound twice, and its reason must name the same number as its start.
  EXPECT_NE(run.err.find("at most " + std::to_string(most) + " for the memory this machine has)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "out.wkt"));
}
