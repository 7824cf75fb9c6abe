// The polyjoin tool end to end: the built binary run on the files of
// tests/data, as a person runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kTool = POLYJOIN_TOOL;
const fs::path kData = POLYJOIN_TEST_DATA;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// A scratch folder of its own for each test.
class Scratch {
 public:
  Scratch() : path_(fs::temp_directory_path() / ("polyjoin-test-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // Runs the tool with `arguments` (already quoted where needed) and `input`
  // on its standard input.
  ToolRun run(const std::string& arguments, const std::string& input = "") const {
    WriteFile(path_ / "stdin", input);
    const std::string command = "cd '" + path_.string() + "' && '" + kTool + "' " + arguments +
                                " < stdin > stdout 2> stderr";
    const int raw = std::system(command.c_str());
    return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(path_ / "stdout"),
                   ReadFile(path_ / "stderr")};
  }

 private:
  fs::path path_;
};

// A data file's path, quoted for the shell.
std::string Data(const std::string& name) {
  std::string quoted = "'";
  quoted.append((kData / name).string()).push_back('\'');
  return quoted;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// WKT lines, with each loop turned to start at its smallest point, so that
// polylines compare equal whichever point a loop starts at.
std::vector<std::string> Normalised(const std::string& wkt) {
  std::vector<std::string> result;
  for (const std::string& line : Lines(wkt)) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    std::vector<std::string> points;
    std::istringstream in(line.substr(open + 1, close - open - 1));
    for (std::string point; std::getline(in, point, ',');) {
      points.push_back(point.substr(point.find_first_not_of(' ')));
    }
    if (points.size() > 2 && points.front() == points.back()) {
      points.pop_back();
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
  EXPECT_EQ(picture.rfind("<svg ", 0), 0u);
  std::size_t polylines = 0, lines = 0, dots = 0;
  for (std::size_t at = 0; (at = picture.find("<polyline ", at)) != std::string::npos; ++at)
    ++polylines;
  for (std::size_t at = 0; (at = picture.find("<line ", at)) != std::string::npos; ++at) ++lines;
  for (std::size_t at = 0; (at = picture.find("<circle ", at)) != std::string::npos; ++at) ++dots;
  EXPECT_EQ(polylines, 5u);
  EXPECT_EQ(dots, 5u);
  EXPECT_EQ(lines, 16u) << "every input segment drawn thin";
}

TEST(Polyjoin, OutputReadsBackAsTheSamePolylines) {
  Scratch scratch;
  const auto expected = Normalised(ReadFile(kData / "expected.wkt"));
  for (const char* format : {"wkt", "geojson", "dxf"}) {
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
    const ToolRun run = scratch.run("--from txt " + c.options, c.input);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
  const ToolRun traced = scratch.run("--from txt --to geojson --provenance", "0 0 1 0\n2 0 1 0\n");
  EXPECT_NE(traced.out.find("\"segments\":[0,1],\"reversed\":[false,true]"), std::string::npos)
      << traced.out;
  const ToolRun stats = scratch.run("--from txt --stats", "0 0 1 0\n1 0 0 0\n5 5 6 6\n");
  for (const char* line : {"segments read: 3", "polylines: 2", "loops: 1", "points: 5",
                           "read: ", "join: ", "write: "}) {
    EXPECT_NE(stats.err.find(line), std::string::npos) << line << " in " << stats.err;
  }
}

struct BadCase {
  const char* name;
  const char* file;  // written with `content`, then given as INPUT
  std::string content;
  std::string arguments;
  std::string message;  // the start of standard error
  int status;
};

TEST(Polyjoin, BadInputIsAClearErrorAndExitStatusTwo) {
  const BadCase cases[] = {
      {"three numbers", "in.txt", "0 0 1 0\n0 0 1\n", "", "in.txt:2:6: expected 4 numbers", 2},
      {"five numbers", "in.csv", "0,0,1,0,9\n", "", "in.csv:1:9: expected 4 numbers", 2},
      {"not a number", "in.txt", "0 0 1 0\n0 zero 1 0\n", "",
       "in.txt:2:3: expected a number, found 'zero'", 2},
      {"not finite", "in.txt", "0 0 nan 0\n", "", "in.txt:1:5: coordinate nan is not a finite", 2},
      {"too large for a float", "in.txt", "0 0 1e39 0\n", "",
       "in.txt:1:5: coordinate 1e39 is not a finite", 2},
      {"wkt point", "in.wkt", "LINESTRING (0 0, 1 1)\n  POINT (1 2)\n", "",
       "in.wkt:2:3: unsupported geometry POINT", 2},
      {"wkt unclosed", "in.wkt", "LINESTRING (0 0, 1 1", "",
       "in.wkt:1:21: expected a number, found the end of the input", 2},
      {"wkt infinite", "in.wkt", "LINESTRING (0 0, inf 1)", "",
       "in.wkt:1:18: coordinate inf is not a finite", 2},
#ifdef POLYJOIN_HAVE_GDAL
      // GeoJSON and DXF are read through GDAL.
      {"json syntax", "in.geojson",
       "{\"type\": \"LineString\",\n \"coordinates\": [[0, 0] [1, 1]]}", "",
       "in.geojson: JSON parsing error", 2},
      {"json string coordinate", "in.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1,"1"]]}}]})",
       "", "in.geojson: layer in: its first feature: Invalid 'y' coordinate", 2},
      {"json number too large", "in.geojson",
       R"({"type":"LineString","coordinates":[[0,0],[0,1e400]]})", "",
       "in.geojson: layer in: FID 0: vertex 1 is not a finite point", 2},
      {"dxf code", "in.dxf", "0\nSECTION\nabc\nENTITIES\n", "", "in.dxf: GDAL cannot open it", 2},
      {"binary dxf cut short", "in.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0SECT", 28),
       "", "in.dxf: binary DXF, byte 24: a text value without its terminating zero", 2},
#else
      {"json syntax", "in.geojson",
       "{\"type\": \"LineString\",\n \"coordinates\": [[0, 0] [1, 1]]}", "", "in.geojson:2:", 2},
      {"json string coordinate", "in.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1,"1"]]}}]})",
       "", "in.geojson: $.features[0].geometry.coordinates[1][1]: expected a number", 2},
      {"json number too large", "in.geojson", R"({"type":"LineString","coordinates":[[0,1e400]]})",
       "", "in.geojson: invalid JSON", 2},
      {"json polygon", "in.geojson", R"({"type":"Polygon","coordinates":[]})", "",
       "in.geojson: $.type: unsupported geometry type \"Polygon\"", 2},
      {"dxf code", "in.dxf", "0\nSECTION\nabc\nENTITIES\n", "",
       "in.dxf:3:1: expected a group code, found 'abc'", 2},
      {"dxf odd", "in.dxf", "0\nSECTION\n2\n", "", "in.dxf:3:1: a group code without its value", 2},
      {"dxf line without end", "in.dxf",
       "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n20\n2\n0\nENDSEC\n", "",
       "in.dxf:6:1: LINE without both end points", 2},
#endif
      {"missing file", "unused.txt", "", "missing.txt", "polyjoin: missing.txt: cannot open", 2},
      {"a folder", "unused.txt", "", ". --from txt", "polyjoin: .: cannot read: it is a folder", 2},
      {"unknown format", "in.txt", "", "--from shapefile", "polyjoin: unknown input format", 2},
      {"unknown option", "in.txt", "", "--fast", "polyjoin: The following argument", 2},
      {"decimals out of range", "in.txt", "", "--decimals 7", "polyjoin: --decimals", 2},
      {"no input format", "in", "", "", "polyjoin: cannot tell the input format", 2},
      {"svg is not read", "in.svg", "<svg/>", "", "polyjoin: svg cannot be read", 2},
  };
  Scratch scratch;
  for (const BadCase& c : cases) {
    WriteFile(scratch.path() / c.file, c.content);
    const std::string arguments = c.arguments.empty() || c.arguments.rfind("--", 0) == 0
                                      ? std::string(c.file) + " " + c.arguments
                                      : c.arguments;
    const ToolRun run = scratch.run(arguments);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.name;
    if (c.message.rfind("polyjoin: ", 0) == 0 && c.status == 2 &&
        std::string(c.name).find("format") != std::string::npos) {
      EXPECT_NE(run.err.find("usage: polyjoin"), std::string::npos) << c.name;
    }
  }
}

TEST(Polyjoin, NothingPartialIsEverLeft) {
  Scratch scratch;
  WriteFile(scratch.path() / "out.wkt", "LINESTRING (7 7, 8 8)\n");
  WriteFile(scratch.path() / "bad.txt", "0 0 1 0\n0 0 1 x\n");
  EXPECT_EQ(scratch.run("bad.txt -o out.wkt").status, 2);
  EXPECT_EQ(ReadFile(scratch.path() / "out.wkt"), "LINESTRING (7 7, 8 8)\n")
      << "a failed run leaves the old output as it was";
  ASSERT_EQ(scratch.run(Data("drawing.txt") + " -o out.wkt").status, 0);
  EXPECT_EQ(ReadFile(scratch.path() / "out.wkt"), ReadFile(kData / "expected.wkt"));
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "temporary file left: " << entry.path();
  }
}

TEST(Polyjoin, HelpAndVersion) {
  Scratch scratch;
  const ToolRun help = scratch.run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--split-at-junctions"), std::string::npos);
  const ToolRun version = scratch.run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("polyjoin ", 0), 0u);
}

}  // namespace
