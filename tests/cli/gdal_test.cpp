// The GIS formats through GDAL end to end: the built tool run on fixtures
// that the tests make themselves, with ogr2ogr from GeoJSON text, and read
// back with ogr2ogr and ogrinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/geojson_text.h"
#include "testing/tool_run.h"

namespace {

using tool_test::Lines;
using tool_test::ReadFile;
using tool_test::Scratch;
using tool_test::WriteFile;

// Both paths are macros that the build defines: the tool under test, and the folder of the
// drawings and expected output that the tests read.
const std::string kTool = POLYJOIN_TOOL;
const tool_test::fs::path kData = POLYJOIN_TEST_DATA;

// Quotes only the tool's path, since the shell would split it at a space. The arguments go in as
// they are, so a test can add its own quoting, redirections or several options.
std::string Tool(const std::string& arguments) {
  return "'" + kTool + "' " + arguments;
}

using tool_test::Collection;
using tool_test::Feature;

// Each feature of a dataset as a CSV line with its geometry as WKT, sorted:
// FlatGeobuf orders features by its spatial index.
std::vector<std::string> Dump(const Scratch& scratch, const std::string& file) {
  // `file` is put into the command unquoted, so callers also pass a layer name or an -sql option
  // after it, as in "streets.gpkg owners". /vsistdout/ is GDAL's name for standard output, and
  // AS_WKT puts the geometry in the first column, so the sort goes by geometry first.
  const auto run = scratch.shell("ogr2ogr -f CSV /vsistdout/ " + file + " -lco GEOMETRY=AS_WKT");
  // Reported without leaving the function, since gtest's ASSERT macros need one that returns void.
  // The caller then compares whatever lines there are.
  EXPECT_EQ(run.status, 0) << file << ": " << run.err;
  auto lines = Lines(run.out);
  // Must come before the sort, which could move the header in among the features.
  if (!lines.empty()) lines.erase(lines.begin());  // the header
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Two streets named Main meeting end to end, one Oak continuing them, and an
// Elm apart, in a projected CRS.
const std::vector<Feature> kStreets = {
    {R"("name":"Main","lanes":2)", "[500000,5700000],[500010,5700000]"},
    {R"("name":"Main","lanes":4)", "[500020,5700000],[500010,5700000]"},
    {R"("name":"Oak","lanes":1)", "[500020,5700000],[500030,5700000.5]"},
    {R"("name":"Elm","lanes":3)", "[0,0],[0,10],[10,10]"},
};

struct RoundTripCase {
  const char* extension;
  const char* options;  // of ogr2ogr, making the input
};

// Takes the four streets through each format twice: ogr2ogr makes the input, the tool joins it and
// writes the same format, and the tool then reads its own output into a GeoPackage. The second
// pass has nothing left to join, so both results must equal `expected`.
TEST(GisFormats, RoundTripKeepsFeaturesAttributesAndTheCrs) {
  const RoundTripCase cases[] = {{"shp", "-f 'ESRI Shapefile'"},
                                 {"gpkg", "-f GPKG"},
                                 // Without its spatial index, which would order the features.
                                 {"fgb", "-f FlatGeobuf -lco SPATIAL_INDEX=NO"}};
  // As GDAL's CSV writer puts them.
  const std::vector<std::string> expected = {
      "\"LINESTRING (0 0,0 10,10 10)\",Elm,\"3\"",
      "\"LINESTRING (500000 5700000,500010 5700000,500020 5700000)\",Main,\"2\"",
      "\"LINESTRING (500020 5700000,500030.0 5700000.5)\",Oak,\"1\"",
  };
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  for (const RoundTripCase& c : cases) {
    const std::string in = std::string("in.") + c.extension;
    const std::string out = std::string("out.") + c.extension;
    ASSERT_EQ(scratch
                  .shell("ogr2ogr " + std::string(c.options) + " -a_srs EPSG:25832 " + in +
                         " streets.geojson")
                  .status,
              0)
        << c.extension;
    // Grouping by name joins the two Main streets only: the second is drawn from 500020 back to
    // 500010 and is turned round to give 500000, 500010, 500020. Oak starts at 500020 too but has
    // another name, so it stays a line of its own. --keep first gives the joined line the first
    // street's lanes, 2 and not 4.
    const auto run = scratch.shell(Tool(in + " --group-by name --keep first -o " + out));
    ASSERT_EQ(run.status, 0) << c.extension << ": " << run.err;
    EXPECT_EQ(Dump(scratch, out), expected) << c.extension;
    const auto info = scratch.shell("ogrinfo -so -al " + out);
    // The CRS is looked for in ogrinfo's WKT of the output. The -a_srs above only labels the
    // coordinates with it and transforms nothing, so the expected numbers are those of kStreets.
    EXPECT_NE(info.out.find("ID[\"EPSG\",25832]"), std::string::npos)
        << c.extension << ": the CRS is kept\n"
        << info.out;
    EXPECT_NE(info.out.find("lanes: Integer"), std::string::npos)
        << c.extension << ": the field's type is kept\n"
        << info.out;
    // And back again, through another format.
    const auto again = scratch.shell(Tool(out + " --group-by name --keep first -o again.gpkg"));
    // From the second round on again.gpkg is already there, so this also checks that an earlier
    // output is replaced and not added to: the dump must still hold three lines.
    ASSERT_EQ(again.status, 0) << c.extension << ": " << again.err;
    EXPECT_EQ(Dump(scratch, "again.gpkg"), expected) << c.extension << " read back";
  }
}

// A binary DXF: its sentinel, then 2-byte group codes with their values.
class BinaryDxf {
 public:
  // The length is given because the sentinel ends in a NUL, at which a plain C string would stop:
  // 18 characters of text and 4 control bytes make 22.
  BinaryDxf() : bytes_("AutoCAD Binary DXF\r\n\x1a\0", 22) {}
  // A string value ends at its NUL, which is how a reader finds the next group code, so `value`
  // must hold none itself.
  BinaryDxf& text(std::uint16_t code, const std::string& value) {
    this->code(code);
    bytes_ += value;
    bytes_.push_back('\0');
    return *this;
  }
  // The eight bytes of the double are copied in the host's order, as code() does with its two.
  // Binary DXF is little-endian, so this builder gives a valid file on little-endian machines
  // only.
  BinaryDxf& real(std::uint16_t code, double value) {
    this->code(code);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  // One LINE entity on layer 0. Groups 10 and 20 hold the start's x and y, 11 and 21 the end's. No
  // Z is given, and the expected WKT has none.
  BinaryDxf& line(double x0, double y0, double x1, double y1) {
    return text(0, "LINE").text(8, "0").real(10, x0).real(20, y0).real(11, x1).real(21, y1);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void code(std::uint16_t code) { bytes_.append(reinterpret_cast<const char*>(&code), 2); }
  std::string bytes_;
};

// Wraps entities, and blocks when there are any, into a text DXF. Both must consist of whole
// pairs, a line with the code and a line with the value, and end with a newline: the "0" of ENDSEC
// follows directly, and a missing newline would shift every later pair.
std::string Dxf(const std::string& entities, const std::string& blocks = "") {
  std::string text = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n";
  if (!blocks.empty()) text += "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  return text + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// The coordinates are strings so that the file holds exactly the digits in the test, with no
// number formatting in between.
std::string DxfLine(const char* x0, const char* y0, const char* x1, const char* y1) {
  return std::string("0\nLINE\n8\n0\n10\n") + x0 + "\n20\n" + y0 + "\n11\n" + x1 + "\n21\n" + y1 +
         "\n";
}

struct DxfCase {
  const char* name;
  std::string content;
  std::string expected;  // WKT
};

// Each drawing holds something that a simple reader gets wrong, most of them beside a plain line
// that must still come out. The expected text is the whole output, so an extra line fails the case
// as much as a missing one.
TEST(GisFormats, DxfDrawingsAsCadProgramsShowThem) {
  // Flag 64 makes the POLYLINE a polyface mesh: the four VERTEX entities with flag 192 are its
  // corners, and the one with 128 is a face that names them by number, 1 to 4, in groups 71 to 74.
  // A reader that took it for an ordinary polyline would draw a line through the corners.
  const std::string polyface =
      "0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n71\n4\n72\n1\n"
      "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n1\n20\n0\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n1\n20\n1\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n0\n20\n1\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n128\n71\n1\n72\n2\n73\n3\n74\n4\n"
      "0\nSEQEND\n8\n0\n";
  // An L of two lines, (0 0, 1 0) and (1 0, 1 1), in the block's own coordinates. Each INSERT
  // moves it: at x = 10 it becomes (10 0, 11 0, 11 1).
  const std::string tick = "0\nBLOCK\n8\n0\n2\nTICK\n70\n0\n10\n0\n20\n0\n" +
                           DxfLine("0", "0", "1", "0") + DxfLine("1", "0", "1", "1") +
                           "0\nENDBLK\n8\n0\n";
  // The first drawing's extrusion direction is (0, 0, -1), which mirrors x: its vertices -1 and -2
  // lie at 1 and 2, so the line from 2 to 3 continues it. Read without that, the two would not
  // touch. In the binary drawing the second line runs from 2 towards the first one's end at 1, so
  // its points come out turned round.
  const DxfCase cases[] = {
      {"a mirrored LWPOLYLINE is in its own coordinate system",
       Dxf("0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n10\n-1\n20\n0\n10\n-2\n20\n0\n"
           "210\n0\n220\n0\n230\n-1\n" +
           DxfLine("2", "0", "3", "0")),
       "LINESTRING (1 0, 2 0, 3 0)\n"},
      {"a polyface mesh is faces, not lines", Dxf(polyface + DxfLine("5", "5", "6", "5")),
       "LINESTRING (5 5, 6 5)\n"},
      {"what follows EOF is no part of the drawing",
       Dxf(DxfLine("0", "0", "1", "0")) + "written by some exporter\n999\n",
       "LINESTRING (0 0, 1 0)\n"},
      {"a binary DXF",
       BinaryDxf()
           .text(0, "SECTION")
           .text(2, "ENTITIES")
           .line(0, 0, 1, 0)
           .line(2, 0.5, 1, 0)
           .text(0, "ENDSEC")
           .text(0, "EOF")
           .bytes(),
       "LINESTRING (0 0, 1 0, 2 0.5)\n"},
      {"a block inserted twice",
       Dxf("0\nINSERT\n8\n0\n2\nTICK\n10\n10\n20\n0\n0\nINSERT\n8\n0\n2\nTICK\n10\n20\n20\n0\n",
           tick),
       "LINESTRING (10 0, 11 0, 11 1)\nLINESTRING (20 0, 21 0, 21 1)\n"},
  };
  Scratch scratch;
  // The tool's own reader, and GDAL's DXF driver when asked for, alike.
  for (const char* reader : {"", " --from gdal"}) {
    for (const DxfCase& c : cases) {
      WriteFile(scratch.path() / "in.dxf", c.content);
      const auto run = scratch.shell(Tool("in.dxf" + std::string(reader)));
      EXPECT_EQ(run.status, 0) << c.name << reader << ": " << run.err;
      // One expected text serves both readers, so they must agree on the order and direction of
      // the lines too, not just on their shapes.
      EXPECT_EQ(run.out, c.expected) << c.name << reader;
    }
  }
}

// Converts one drawing to the formats read through GDAL, then takes the copies in the tool's own
// formats, and compares every output byte for byte with the same expected.wkt.
TEST(GisFormats, TheSameDrawingJoinsAlikeFromEveryFormat) {
  struct Made {
    const char* file;
    const char* options;  // of ogr2ogr
  };
  const Made made[] = {
      {"drawing.gpkg", "-f GPKG"},
      {"drawing.shp", "-f 'ESRI Shapefile'"},
      {"drawing.fgb", "-f FlatGeobuf -lco SPATIAL_INDEX=NO"},  // in the input's order
      {"drawing.geojsonl", "-f GeoJSONSeq"},
  };
  Scratch scratch;
  const std::string expected = ReadFile(kData / "expected.wkt");
  for (const Made& m : made) {
    // -unsetFid lets each new dataset number its features itself instead of taking over ids from
    // the source. The source's path gets quotes of its own because it lies outside the scratch
    // folder and may hold spaces.
    ASSERT_EQ(scratch
                  .shell("ogr2ogr -unsetFid " + std::string(m.options) + " " + m.file + " '" +
                         (kData / "drawing.geojson").string() + "'")
                  .status,
              0)
        << m.file;
    const auto run = scratch.shell(Tool(m.file));
    EXPECT_EQ(run.status, 0) << m.file << ": " << run.err;
    EXPECT_EQ(run.out, expected) << m.file;
  }
  // And the same drawing in the formats the tool reads itself.
  for (const char* file : {"drawing.wkt", "drawing.geojson", "drawing.dxf"}) {
    // Quoted by hand for the same reason as the tool's path: the line goes through a shell.
    std::string quoted(1, '\'');
    quoted += (kData / file).string();
    quoted += '\'';
    const auto run = scratch.shell(Tool(quoted));
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    EXPECT_EQ(run.out, expected) << file;
  }
}

// Shared by several tests. `message` is compared with the start of standard error only, so a case
// can leave out an ending that depends on GDAL's wording.
struct ErrorCase {
  const char* name;
  std::string arguments;
  std::string message;  // the start of standard error
  int status;
};

// Makes one input for each kind of mistake, then runs the table. In it, status 2 goes with
// something wrong in the input or in what is asked of it, and status 1 with an output that cannot
// be written.
TEST(GisFormats, ErrorsNameTheInputLayerAndField) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  ASSERT_EQ(scratch.shell("ogr2ogr -f GPKG -nln streets streets.gpkg streets.geojson").status, 0);
  // A folder in the output's place, with an extension that still selects GeoPackage, so the
  // refusal is about the folder and not about the format.
  tool_test::fs::create_directories(scratch.path() / "folder.gpkg");
  // A table without geometry beside the streets.
  WriteFile(scratch.path() / "owners.csv", "owner,street\nA,Main\n");
  ASSERT_EQ(scratch.shell("ogr2ogr -update -nln owners streets.gpkg owners.csv").status, 0);
  // Thirty fields, and a layer whose name holds an escape sequence.
  std::string wide;
  // Fields f0 to f29, ten more than a message lists: the one expected below names f0 to f19 and
  // ends with "and 10 more".
  for (int i = 0; i < 30; ++i) {
    if (i) wide += ',';
    wide += "\"f";
    wide += std::to_string(i);
    wide += "\":1";
  }
  WriteFile(scratch.path() / "wide.geojson", Collection({{wide, "[0,0],[1,0]"}}));
  // The shell's printf makes the escape byte, octal 033. The expected message shows it as the four
  // characters \x1b, since printed raw it would act on the terminal as a control sequence.
  ASSERT_EQ(scratch.shell("ogr2ogr -nln \"$(printf 'x\\033[31m')\" wide.gpkg wide.geojson").status,
            0);
  WriteFile(scratch.path() / "points-elsewhere.vrt",
            "<OGRVRTDataSource><OGRVRTLayer name=\"s\"><SrcDataSource relativeToVRT=\"1\">"
            "streets.geojson</SrcDataSource><SrcLayer>streets</SrcLayer></OGRVRTLayer>"
            "</OGRVRTDataSource>\n");
  // The same VRT with the option that permits it. This shows that the refusal in the table comes
  // from the missing option and not from a broken file. Two lines come out, as both Mains and Oak
  // join when nothing is grouped and Elm lies apart.
  const auto trusted = scratch.shell(Tool("points-elsewhere.vrt --gdal-indirection"));
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(Lines(trusted.out).size(), 2u) << trusted.out;
  const ErrorCase cases[] = {
      {"unknown field", "streets.gpkg --group-by name,colour",
       "polyjoin: --group-by: no field 'colour' in the input; its fields are 'name', 'lanes'", 2},
      {"unknown layer", "streets.gpkg --layer roads",
       "polyjoin: streets.gpkg: no layer 'roads'; its layers are 'streets'", 2},
      {"not a dataset", "streets.geojson --from gpkg", "polyjoin: streets.geojson: ", 2},
      {"output is a folder", "streets.gpkg -o folder.gpkg",
       "polyjoin: folder.gpkg: cannot write: it is a folder", 1},
      {"shapefile to standard output", "streets.gpkg --to shp",
       "polyjoin: ESRI Shapefile cannot be written to standard output", 1},
      {"a table without geometry", "streets.gpkg --layer owners",
       "polyjoin: streets.gpkg: layer 'owners' has no geometry", 2},
      {"names are escaped and lists capped", "wide.gpkg --group-by colour",
       "polyjoin: --group-by: no field 'colour' in the input; its fields are 'f0', 'f1', 'f2', "
       "'f3', 'f4', 'f5', 'f6', 'f7', 'f8', 'f9', 'f10', 'f11', 'f12', 'f13', 'f14', 'f15', "
       "'f16', 'f17', 'f18', 'f19' and 10 more\n",
       2},
      {"a VRT may point anywhere", "points-elsewhere.vrt",
       "polyjoin: points-elsewhere.vrt: a dataset of GDAL's OGR_VRT driver, which can point at "
       "other files and the network: read only with --gdal-indirection\n",
       2},
      {"a network path", "/vsicurl/http://localhost:9/streets.gpkg",
       "polyjoin: /vsicurl/http://localhost:9/streets.gpkg: GDAL would take this for a virtual "
       "file system, a URL or a connection, which is read only with --gdal-indirection (a local "
       ".zip or /vsizip/ path into one is read without it)\n",
       2},
      {"a layer name is escaped", "wide.gpkg --layer roads",
       "polyjoin: wide.gpkg: no layer 'roads'; its layers are 'x\\x1b[31m'\n", 2},
  };
  for (const ErrorCase& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    // rfind with position 0 can match only at the very start, so this is a starts-with check;
    // other tests here use it the same way.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
  }
}

// `layer` is set only in cases that write a dataset with -o, where standard output stays empty.
// The others leave it empty and are checked through `output`.
struct OptionCase {
  const char* name;
  std::string arguments;
  std::string output;  // standard output
  std::string err;     // standard error
  std::string layer;   // the output layer's name where -o names a dataset
};

// The layer is stored as Streets and the field as name, while the options spell them streets,
// STREETS and NAME: names are matched without regard to case, and the output layer takes the
// stored spelling.
TEST(GisFormats, LayersAndFieldsAreNamedAsGisToolsNameThem) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  ASSERT_EQ(scratch.shell("ogr2ogr -nln Streets streets.gpkg streets.geojson").status, 0);
  WriteFile(scratch.path() / "m.wkt", "LINESTRING M (0 0 1, 1 0 2)\n");
  const std::string main = "LINESTRING (500000 5700000, 500010 5700000, 500020 5700000)";
  // Grouping by name and lanes splits Main into its 2-lane and 4-lane halves. Neither has a
  // partner then, so the second keeps the direction it was drawn in, 500020 to 500010, whereas
  // grouping by name alone turns it round.
  const OptionCase cases[] = {
      {"a layer named twice is read once", "streets.gpkg --layer streets --layer STREETS --to wkt",
       "LINESTRING (500000 5700000, 500010 5700000, 500020 5700000, 500030 5700000.5)\n"
       "LINESTRING (0 0, 0 10, 10 10)\n",
       "", ""},
      {"--group-by in another case", "streets.gpkg --group-by NAME --to wkt",
       main + "\nLINESTRING (500020 5700000, 500030 5700000.5)\nLINESTRING (0 0, 0 10, 10 10)\n",
       "", ""},
      {"--group-by repeated", "streets.gpkg --group-by NAME --group-by lanes --to wkt",
       "LINESTRING (500000 5700000, 500010 5700000)\nLINESTRING (500020 5700000, 500010 5700000)\n"
       "LINESTRING (500020 5700000, 500030 5700000.5)\nLINESTRING (0 0, 0 10, 10 10)\n",
       "", ""},
      {"the input layer's name, even for gpkg_ files", "streets.gpkg -o gpkg_merged.gpkg", "", "",
       "Streets"},
      {"--output-layer", "streets.gpkg --output-layer roads -o out.fgb", "", "", "roads"},
      {"a file name for input without layers", "m.wkt -o lines.gpkg", "", "", "lines"},
      {"a GeoJSON sequence says it has no M", "m.wkt --to geojsonl",
       R"({"type":"Feature","properties":{"index":0,"closed":false},"geometry":{"type":"LineString","coordinates":[[0,0],[1,0]]}})"
       "\n",
       "polyjoin: geojsonl has no M: the input's M values are not written\n", ""},
  };
  // The help shows what the options take, with no "..." of values after one.
  const auto help = scratch.shell(Tool("--help"));
  // Both texts run on past the option's value, to the description or the padding, so a "..." put
  // after the value would break the match.
  EXPECT_NE(help.out.find("--group-by FIELD[,FIELD...] Join"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--layer NAME    "), std::string::npos) << help.out;
  for (const OptionCase& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.output) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    if (!c.layer.empty()) {
      // The dataset's name is whatever follows "-o ", whose three characters are skipped. A case
      // with `layer` must therefore have -o as its last option.
      const std::string file = c.arguments.substr(c.arguments.find("-o ") + 3);
      const auto info = scratch.shell("ogrinfo -ro -q " + file);
      // ogrinfo lists a layer as a number, its name and its type in brackets. With ": " before and
      // " (" after it the whole name has to match, not just its beginning or end.
      EXPECT_NE(info.out.find(": " + c.layer + " ("), std::string::npos) << c.name << "\n"
                                                                         << info.out << info.err;
    }
  }
}

// The names of a dataset's fields, in their order, as GDAL's CSV writer
// puts them in its header (after the geometry).
std::string FieldNamesOf(const Scratch& scratch, const std::string& file) {
  // The status is not checked here. When nothing was printed the error text is returned instead,
  // so that the caller's comparison fails and shows why.
  const auto run = scratch.shell("ogr2ogr -f CSV /vsistdout/ " + file + " -lco GEOMETRY=AS_WKT");
  const auto lines = Lines(run.out);
  return lines.empty() ? run.err : lines.front();
}

struct UnreadableCase {
  const char* name;
  const char* fields;  // of the GeoJSON features; a date sends GDAL's rows one by one
  const char* blob;    // the geometry of FID 2
  int status;
  std::string message;  // in standard error; empty: none
};

// Spoils the middle one of three lines that meet end to end. A geometry that GDAL cannot read must
// stop the run and be named by layer and FID. A NULL one is passed over, which leaves a gap: (0 0,
// 1 0) and (2 0, 3 0) come out instead of one line.
TEST(GisFormats, AGeometryGdalCannotReadIsAnErrorNamingItsFid) {
  const UnreadableCase cases[] = {
      {"record batches", R"("k":1)", "X'4750000300000000DEADBEEFDEADBEEF'", 2,
       "polyjoin: b.gpkg: layer 'b': FID 2: Unable to read geometry"},
      {"one feature at a time", R"("d":"2021-02-28")", "X'4750000300000000DEADBEEFDEADBEEF'", 2,
       "polyjoin: b.gpkg: layer 'b': FID 2: Unable to read geometry"},
      {"a NULL geometry is no error", R"("k":1)", "NULL", 0, ""},
  };
  Scratch scratch;
  for (const UnreadableCase& c : cases) {
    WriteFile(scratch.path() / "in.geojson", Collection({{c.fields, "[0,0],[1,0]"},
                                                         {c.fields, "[1,0],[2,0]"},
                                                         {c.fields, "[2,0],[3,0]"}}));
    // Removed so that ogr2ogr makes a new dataset, in which FID 2 is the middle line again and not
    // what the last case left there.
    tool_test::fs::remove(scratch.path() / "b.gpkg");
    ASSERT_EQ(scratch.shell("ogr2ogr -nln b b.gpkg in.geojson").status, 0) << c.name;
    // The UPDATE puts the blob into the geometry column as it is, which a conversion by ogr2ogr
    // could not do, since it would have to read a geometry first.
    ASSERT_EQ(scratch
                  .shell(std::string("ogrinfo -q b.gpkg -sql \"UPDATE b SET geom = ") + c.blob +
                         " WHERE fid = 2\"")
                  .status,
              0)
        << c.name;
    // The outcome must be the same with --strict and without it: an unreadable geometry is an
    // error even in the lenient run, and a NULL one is none even in the strict run.
    for (const char* options : {"", " --strict"}) {
      const auto run = scratch.shell(Tool(std::string("b.gpkg --keep first") + options));
      EXPECT_EQ(run.status, c.status) << c.name << options << ": " << run.err;
      if (c.message.empty()) {
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(run.out, "LINESTRING (0 0, 1 0)\nLINESTRING (2 0, 3 0)\n") << c.name;
      } else {
        EXPECT_NE(run.err.find(c.message), std::string::npos)
            << c.name << options << ": " << run.err;
      }
    }
  }
}

struct SequenceCase {
  const char* name;
  std::string input;     // WKT
  std::string output;    // the GeoJSON sequence
  std::string readBack;  // its WKT, read by the tool
};

// Compares the written file byte for byte, then lets the tool read it back as WKT. That shows that
// no digit is lost, as in 500000.123456789, and that a missing Z stays missing: the vertex (2, 0)
// is written with two numbers and returns with Z as NaN.
TEST(GisFormats, GeoJsonSequencesAreExactAndReadBack) {
  const SequenceCase cases[] = {
      {"every digit of x, y and z",
       "LINESTRING Z (500000.123456789 5700000.987654321 101.123456789, 500001.5 5700001.5 102)\n",
       R"({"type":"Feature","properties":{"index":0,"closed":false},"geometry":{"type":"LineString","coordinates":[[500000.123456789,5700000.987654321,101.123456789],[500001.5,5700001.5,102]]}})"
       "\n",
       "LINESTRING Z (500000.123456789 5700000.987654321 101.123456789, 500001.5 5700001.5 102)\n"},
      {"a 2-D line meeting a 3-D one keeps its geometry",
       "LINESTRING Z (0 0 1, 1 0 2)\nLINESTRING (1 0, 2 0)\n",
       R"({"type":"Feature","properties":{"index":0,"closed":false},"geometry":{"type":"LineString","coordinates":[[0,0,1],[1,0,2],[2,0]]}})"
       "\n",
       "LINESTRING Z (0 0 1, 1 0 2, 2 0 NaN)\n"},
      {"longitude and latitude", "LINESTRING (8.123456789012 50.98765432109, 8.2 51)\n",
       R"({"type":"Feature","properties":{"index":0,"closed":false},"geometry":{"type":"LineString","coordinates":[[8.123456789012,50.98765432109],[8.2,51]]}})"
       "\n",
       "LINESTRING (8.123456789012 50.98765432109, 8.2 51)\n"},
  };
  Scratch scratch;
  for (const SequenceCase& c : cases) {
    WriteFile(scratch.path() / "in.wkt", c.input);
    const auto run = scratch.shell(Tool("in.wkt -o out.geojsonl"));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(ReadFile(scratch.path() / "out.geojsonl"), c.output) << c.name;
    // One feature, which GDAL's GeoJSON sequence driver does not take.
    const auto back = scratch.shell(Tool("out.geojsonl"));
    EXPECT_EQ(back.status, 0) << c.name << ": " << back.err;
    EXPECT_EQ(back.out, c.readBack) << c.name;
  }
  // A sequence with RFC 8142's record separators, from standard input.
  WriteFile(scratch.path() / "rs.geojsonl",
            "\x1e{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"LineString\","
            "\"coordinates\":[[0,0],[1,1]]}}\n\x1e{\"type\":\"Feature\",\"properties\":{},"
            "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[1,1],[2,1]]}}\n");
  // shell() adds its own "< stdin" to the end of the command, and of two redirections the last one
  // wins. Inside the parentheses the test's redirection belongs to the tool alone, so it holds.
  const auto rs = scratch.shell("(" + Tool("--from geojsonl - < rs.geojsonl") + ")");
  EXPECT_EQ(rs.out, "LINESTRING (0 0, 1 1, 2 1)\n") << rs.err;
  // A Shapefile has no missing Z: the mixed input is an error that says so.
  WriteFile(scratch.path() / "in.wkt", cases[1].input);
  // In this case the third vertex, index 2, comes from the 2-D line, and the message has to point
  // at it.
  const auto shp = scratch.shell(Tool("in.wkt -o out.shp"));
  EXPECT_EQ(shp.status, 1);
  EXPECT_EQ(shp.err,
            "polyjoin: out.shp: polyline 0, vertex 2: has no Z (the input mixes lines with and "
            "without Z), which a Shapefile cannot leave out; write a GeoPackage or FlatGeobuf "
            "instead\n");
}

// The input uses names that the tool gives to its own fields, one of them, Closed, differing in
// case only. The input's must come through unchanged in each format, and the tool's must move out
// of the way.
TEST(GisFormats, TheToolsFieldsGiveWayToTheInputsInEveryFormat) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.geojson",
            Collection({{R"("index":7,"Closed":"no","segments":4,"fids":"x","fids_":"y")",
                         "[0,0],[1,0]"}}));
  ASSERT_EQ(scratch.shell("ogr2ogr in.gpkg in.geojson").status, 0);
  // The input's fields keep their names, the tool's take "_" until unique.
  for (const char* extension : {"gpkg", "fgb", "shp"}) {
    const std::string out = std::string("out.") + extension;
    const auto run = scratch.shell(Tool("in.gpkg --keep first --provenance -o " + out));
    ASSERT_EQ(run.status, 0) << extension << ": " << run.err;
    // fids and fids_ are both taken, so the tool's field goes on to fids__, while segments needs a
    // single underscore. ogr2ogr's header puts the geometry first, hence the leading WKT.
    EXPECT_EQ(FieldNamesOf(scratch, out), "WKT,index,Closed,segments,fids,fids_,fids__,segments_")
        << extension;
  }
  // closed becomes closed_ although the input's field is Closed, so a difference in case alone
  // does not count as a different name. That matters for a GeoPackage, as SQLite does not tell
  // such column names apart.
  const std::string properties =
      R"("index_":0,"closed_":false,"segments_":[0],"reversed":[false],"index":7,"Closed":"no","segments":4,"fids":"x","fids_":"y","fids__":[1])";
  for (const char* extension : {"geojson", "geojsonl"}) {
    const auto run =
        scratch.shell(Tool("in.gpkg --keep first --provenance --to " + std::string(extension)));
    ASSERT_EQ(run.status, 0) << extension << ": " << run.err;
    // With the braces on both sides the whole object has to match: these members, in this order
    // and no others, with the input's values unchanged.
    EXPECT_NE(run.out.find("{" + properties + "}"), std::string::npos) << extension << "\n"
                                                                       << run.out;
  }
  // Grouping by a field of a tool's name is no clash either.
  const auto grouped = scratch.shell(Tool("in.gpkg --group-by index -o grouped.gpkg"));
  // Here only the status is checked. The group field is named index, as one of the tool's own
  // fields is, and that alone must not make the run fail.
  EXPECT_EQ(grouped.status, 0) << grouped.err;
}

struct CrsCase {
  const char* name;
  const char* srs;  // of the input; empty: none
  const char* to;
  std::string member;   // the start of a GeoJSON output; empty: not GeoJSON
  std::string warning;  // standard error
};

// GeoJSON output names a CRS other than WGS 84 in a crs member. A sequence has no collection to
// carry one, so there the tool has to warn, and only when readers would in fact take the
// coordinates for something else.
TEST(GisFormats, GeoJsonNamesTheCrsOrSaysItIsLeftOut) {
  const std::string sequenceWarning =
      "polyjoin: warning: a GeoJSON sequence has no CRS: the coordinates are written as they are, "
      "in the input's CRS (EPSG:25832), which readers will take for WGS 84 longitude and "
      "latitude\n";
  const CrsCase cases[] = {
      {"projected", "EPSG:25832", "geojson",
       R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::25832"}},"features":[)",
       ""},
      {"WGS 84 is GeoJSON's own", "EPSG:4326", "geojson",
       R"({"type":"FeatureCollection","features":[)", ""},
      {"no CRS (the tool's own GeoJSON reader)", "", "geojson",
       R"({"type":"FeatureCollection","features":[)", ""},
      {"a sequence warns", "EPSG:25832", "geojsonl", "", sequenceWarning},
      {"a sequence of WGS 84 does not", "EPSG:4326", "geojsonl", "", ""},
  };
  Scratch scratch;
  WriteFile(scratch.path() / "in.geojson", Collection({{"", "[8,50],[8.5,50]"}}));
  for (const CrsCase& c : cases) {
    tool_test::fs::remove(scratch.path() / "in.gpkg");
    // An empty `srs` also changes the input: no GeoPackage is made, and in.geojson goes straight
    // to the tool's own reader.
    if (*c.srs) {
      ASSERT_EQ(
          scratch.shell(std::string("ogr2ogr -a_srs ") + c.srs + " in.gpkg in.geojson").status, 0)
          << c.name;
    }
    const auto run =
        scratch.shell(Tool(std::string(*c.srs ? "in.gpkg" : "in.geojson") + " --to " + c.to));
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    // Compared whole, so a case with an empty warning requires that nothing at all was said.
    EXPECT_EQ(run.err, c.warning) << c.name;
    if (!c.member.empty()) {
      // `member` goes up to the opening bracket of the features, so a crs member in a case that
      // expects none would push "features" along and fail the match.
      EXPECT_EQ(run.out.rfind(c.member, 0), 0u) << c.name << "\n" << run.out;
    }
  }
  // And GDAL reads the CRS back.
  ASSERT_EQ(scratch.shell("ogr2ogr -a_srs EPSG:25832 p.gpkg in.geojson").status, 0);
  ASSERT_EQ(scratch.shell(Tool("p.gpkg -o p.geojson")).status, 0);
  EXPECT_NE(scratch.shell("ogrinfo -so -al p.geojson").out.find("ID[\"EPSG\",25832]"),
            std::string::npos);
}

struct InputCrsCase {
  const char* name;
  const char* file;
  std::string text;
  std::vector<std::string> ids;  // in ogrinfo's WKT of the output's CRS
};

// The CRS of the tool's own inputs reaches a GIS output: GeoJSON's WGS 84
// without a "crs" member, a crs member in any of its spellings, EWKT's SRID.
TEST(GisFormats, TheCrsOfTheToolsOwnInputsReachesAGisOutput) {
  // `crs` is put between two members, so it must be empty or end with a comma of its own, as the
  // text from named() does.
  const auto collection = [](const std::string& crs) {
    return R"({"type":"FeatureCollection",)" + crs +
           R"("features":[{"type":"Feature","properties":{},"geometry":{"type":"LineString",)"
           R"("coordinates":[[8,50],[8.5,50]]}}]})";
  };
  const auto named = [](const std::string& name) {
    return R"("crs":{"type":"name","properties":{"name":")" + name + "\"}},";
  };
  // The compound URN names a horizontal and a vertical CRS, so its output must show COMPOUNDCRS
  // and the codes of both parts. The others are different spellings, or the default, of a single
  // one.
  const InputCrsCase cases[] = {
      {"GeoJSON without a crs is WGS 84", "in.geojson", collection(""), {"ID[\"EPSG\",4326]"}},
      {"the OGC's address",
       "in.geojson",
       collection(named("http://www.opengis.net/def/crs/EPSG/0/25832")),
       {"ID[\"EPSG\",25832]"}},
      {"an EPSG code",
       "in.geojson",
       collection(R"("crs":{"type":"EPSG","properties":{"code":25832}},)"),
       {"ID[\"EPSG\",25832]"}},
      {"a compound URN",
       "in.geojson",
       collection(named("urn:ogc:def:crs,crs:EPSG::25832,crs:EPSG::7837")),
       {"COMPOUNDCRS", "ID[\"EPSG\",25832]", "ID[\"EPSG\",7837]"}},
      {"a sequence is WGS 84",
       "in.geojsonl",
       R"({"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[8,50],[8.5,50]]}})",
       {"ID[\"EPSG\",4326]"}},
      {"EWKT's SRID",
       "in.wkt",
       "SRID=25832;LINESTRING (500000 5700000, 500010 5700000)",
       {"ID[\"EPSG\",25832]"}},
  };
  Scratch scratch;
  for (const InputCrsCase& c : cases) {
    WriteFile(scratch.path() / c.file, c.text);
    // An output left by the last case could show that case's CRS. With it gone, the ids found
    // below come from this run.
    tool_test::fs::remove(scratch.path() / "out.gpkg");
    const auto run = scratch.shell(Tool(std::string(c.file) + " -o out.gpkg"));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::string info = scratch.shell("ogrinfo -so -al out.gpkg").out;
    for (const std::string& id : c.ids) {
      EXPECT_NE(info.find(id), std::string::npos) << c.name << ": " << id << "\n" << info;
    }
  }
}

// A case whose arguments hold " -o " is checked through ogrinfo's report of the written file, the
// others through standard output.
struct ValueCase {
  const char* name;
  const char* to;
  std::string expected;  // found in the output (GeoJSON), or in ogrinfo's report of it
};

// Makes one input per source of types: GeoJSON read through GDAL for dates, booleans and lists, a
// GeoPackage for binary, a Shapefile for a declared width, and a GeoJSON with an object for the
// tool's own reader.
TEST(GisFormats, FieldValuesKeepTheirKind) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.geojson",
            Collection({{R"("name":"Weg","d":"2021-02-28","dt":"2023-05-17T13:45:30.123Z",)"
                         R"("ok":true,"tags":["a","b,c"],"n":[1,2])",
                         "[0,0],[1,0]"}}));
  // Read through GDAL's GeoJSON reader (--from gdal), which gives the lists,
  // dates and booleans their types; and a String(50) and a binary field.
  ASSERT_EQ(scratch
                .shell("ogr2ogr -nln in in.gpkg in.geojson -dialect SQLite -sql \"SELECT "
                       "CAST(name AS VARCHAR(50)) AS name, CAST(X'00FF10' AS BLOB) AS b, "
                       "geometry FROM \\\"in\\\"\"")
                .status,
            0);
  ASSERT_EQ(scratch.shell("ogr2ogr -select name in.shp in.geojson").status, 0);
  WriteFile(scratch.path() / "objects.geojson",
            Collection({{R"("tags":{"surface":"asphalt"},"n":[1,2])", "[0,0],[1,0]"}}));
  // In base64 the bytes 00 FF 10 are the 6-bit values 0, 15, 60 and 16, hence AP8Q. The
  // Shapefile's name field is 80 wide and must stay so, although its one value, Weg, needs only
  // three bytes.
  const ValueCase cases[] = {
      {"dates, booleans and lists in GeoJSON", "in.geojson --from gdal --keep first --to geojson",
       R"("name":"Weg","d":"2021-02-28","dt":"2023-05-17T13:45:30.123Z","ok":true,"tags":["a","b,c"],"n":[1,2]})"},
      {"binary in GeoJSON", "in.gpkg --keep first --to geojsonl", R"("name":"Weg","b":"AP8Q"})"},
      {"a Shapefile keeps the declared width", "in.shp --keep first -o out.shp",
       "name: String (80.0)"},
      {"a Shapefile keeps the time as text", "in.geojson --from gdal --keep first -o out.shp",
       "dt (String) = 2023-05-17T13:45:30.123Z"},
      {"a GeoPackage keeps dates and binary", "in.geojson --from gdal --keep first -o out.gpkg",
       "dt (DateTime) = 2023/05/17 13:45:30.123+00"},
      {"a GeoPackage keeps binary", "in.gpkg --keep first -o out.gpkg", "b (Binary) = 00FF10"},
      {"a GeoPackage keeps lists as JSON", "in.geojson --from gdal --keep first -o out.gpkg",
       "tags (String(JSON)) = [\"a\",\"b,c\"]"},
      {"a GeoPackage keeps GeoJSON's objects and arrays as JSON",
       "objects.geojson --keep first -o objects.gpkg",
       "tags (String(JSON)) = {\"surface\":\"asphalt\"}\n  n (String(JSON)) = [1,2]"},
  };
  for (const ValueCase& c : cases) {
    const std::string to = c.to;
    const auto run = scratch.shell(Tool(to));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    std::string report = run.out;
    // The 4 skips " -o " itself, and what is left is the output's name, which must therefore end
    // the arguments.
    if (to.find(" -o ") != std::string::npos) {
      report = scratch.shell("ogrinfo -al " + to.substr(to.find(" -o ") + 4)).out;
    }
    EXPECT_NE(report.find(c.expected), std::string::npos) << c.name << "\n" << report;
  }
}

// In Latin-1 the ü is the single byte FC, which can occur in no UTF-8 text. With the .cpg removed
// the tool has to notice that by itself and still write JSON that a parser accepts.
TEST(GisFormats, TextThatIsNotUtf8GivesValidJsonAndAWarning) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.geojson",
            Collection({{R"("name":"M\u00fcller")", "[0,0],[1,0]"},
                        {R"("name":"M\u00fcller")", "[1,0],[2,0]"}}));
  // Latin-1 text without the .cpg that would say so.
  ASSERT_EQ(scratch.shell("ogr2ogr -lco ENCODING=ISO-8859-1 in.shp in.geojson").status, 0);
  tool_test::fs::remove(scratch.path() / "in.cpg");
  const auto run = scratch.shell(Tool("in.shp --keep first --to geojsonl"));
  EXPECT_EQ(run.status, 0) << run.err;
  // EF BF BD is U+FFFD, the replacement character, in UTF-8: the one bad byte gives one of them,
  // and the letters around it stay.
  EXPECT_NE(run.out.find("\"name\":\"M\xEF\xBF\xBDller\""), std::string::npos) << run.out;
  EXPECT_EQ(run.err.rfind("polyjoin: warning: in.shp: 2 texts are not UTF-8", 0), 0u) << run.err;
  // Both features hold such a text, yet they are counted together in one line and not reported one
  // by one.
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  // The tool reads its own output back.
  WriteFile(scratch.path() / "out.geojsonl", run.out);
  EXPECT_EQ(scratch.shell(Tool("out.geojsonl")).status, 0);
  // With the encoding given, the text is recoded.
  const auto given =
      scratch.shell("SHAPE_ENCODING=ISO-8859-1 " + Tool("in.shp --keep first --to geojsonl"));
  // C3 BC is ü in UTF-8. SHAPE_ENCODING is one of GDAL's configuration options, which GDAL also
  // takes from the environment, so the tool's command line is the same as before.
  EXPECT_NE(given.out.find("\"name\":\"M\xC3\xBCller\""), std::string::npos) << given.out;
}

struct CollectCase {
  const char* name;
  std::string arguments;
  std::vector<std::string> expected;  // standard output's lines, or the dataset's Dump
  int status;
};

// Groups come in the order of their first line, and so do the chains in a group: a has (0 0, 1 0,
// 2 0) from the first and fourth lines, then (3 0, 4 0) from the third. Without grouping, b's
// chain falls between the two, being second in the input.
TEST(GisFormats, CollectGivesOneMultiLineStringPerGroup) {
  Scratch scratch;
  // Two chains of a, one of b; a's second chain comes after b's in input order.
  WriteFile(scratch.path() / "in.geojson", Collection({{R"("n":"a","k":1)", "[0,0],[1,0]"},
                                                       {R"("n":"b","k":2)", "[5,5],[6,5]"},
                                                       {R"("n":"a","k":3)", "[3,0],[4,0]"},
                                                       {R"("n":"a","k":4)", "[1,0],[2,0]"}}));
  ASSERT_EQ(scratch.shell("ogr2ogr -a_srs EPSG:25832 in.gpkg in.geojson").status, 0);
  const CollectCase cases[] = {
      {"wkt",
       "in.gpkg --group-by n --collect",
       {"MULTILINESTRING ((0 0, 1 0, 2 0), (3 0, 4 0))", "MULTILINESTRING ((5 5, 6 5))"},
       0},
      {"without --group-by, all lines",
       "in.gpkg --collect",
       {"MULTILINESTRING ((0 0, 1 0, 2 0), (5 5, 6 5), (3 0, 4 0))"},
       0},
      {"geojsonl with the first feature's attributes",
       "in.gpkg --group-by n --collect --keep first --to geojsonl",
       {R"({"type":"Feature","properties":{"index":0,"n":"a","k":1},"geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,0],[2,0]],[[3,0],[4,0]]]}})",
        R"({"type":"Feature","properties":{"index":1,"n":"b","k":2},"geometry":{"type":"MultiLineString","coordinates":[[[5,5],[6,5]]]}})"},
       0},
      {"csv has no multi-part lines", "in.gpkg --collect --to csv", {}, 2},
      {"nor does provenance", "in.gpkg --collect --provenance", {}, 2},
  };
  for (const CollectCase& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    // For the refused combinations, whose expected list is empty, this asks that nothing reached
    // standard output.
    EXPECT_EQ(Lines(run.out), c.expected) << c.name;
  }
  for (const char* extension : {"gpkg", "shp", "fgb"}) {
    const std::string out = std::string("out.") + extension;
    const auto run = scratch.shell(Tool("in.gpkg --group-by n --collect -o " + out));
    ASSERT_EQ(run.status, 0) << extension << ": " << run.err;
    // GDAL reads a Shapefile's one-part line as a LineString.
    const bool shapefile = std::string(extension) == "shp";
    // The two lines change places because Dump sorts text. In the Shapefile LINESTRING comes
    // before MULTILINESTRING; in the other formats both are MULTILINESTRING, and "((0 0" comes
    // before "((5 5".
    EXPECT_EQ(Dump(scratch, out), (std::vector<std::string>{
                                      shapefile ? "\"LINESTRING (5 5,6 5)\",b"
                                                : "\"MULTILINESTRING ((0 0,1 0,2 0),(3 0,4 0))\",a",
                                      shapefile ? "\"MULTILINESTRING ((0 0,1 0,2 0),(3 0,4 0))\",a"
                                                : "\"MULTILINESTRING ((5 5,6 5))\",b"}))
        << extension;
  }
}

// The features of a GeoPackage that GDAL finds through the spatial index in
// a window, and in all, as sorted CSV lines.
std::vector<std::string> InWindow(const Scratch& scratch, const std::string& file,
                                  const std::string& window) {
  // -spat takes xmin ymin xmax ymax and keeps the features that meet that window. GDAL goes
  // through the layer's spatial index if there is one and otherwise tests the features one by one.
  const auto run = scratch.shell("ogr2ogr -f CSV /vsistdout/ " + file + " -spat " + window +
                                 " -lco GEOMETRY=AS_WKT");
  // The header stays in, unlike in Dump. It is the same on both sides of the comparison, so it
  // does no harm there.
  auto lines = Lines(run.out);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The check runs twice, on the file as the tool wrote it and after edits by SQL. It asks SQLite
// whether the R-tree and the whole file are sound, counts the index's entries, and compares
// windowed reads with those from a copy that has no index.
TEST(GisFormats, AGeoPackagesSpatialIndexIsWholeAndKeptUpToDate) {
  Scratch scratch;
  // 3,000 short lines in a scatter, and two that meet: three levels of the
  // tree, with nodes of 51 boxes.
  std::string segments;
  std::uint32_t state = 12345;
  const auto next = [&] {
    // A linear congruential generator with a fixed seed, so every run makes the same lines.
    // Unsigned arithmetic wraps by definition. The low bits of such a generator repeat after a
    // short while, so eight of them are shifted out before the remainder is taken.
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % 100000);
  };
  // About 3,000 boxes at 51 to a node need 59 leaves. Those are more than one node can hold, so
  // two nodes stand above them and a root above those: three levels. Far fewer lines would leave
  // the middle level untested.
  for (int i = 0; i < 3000; ++i) {
    const int x = next(), y = next();
    segments += std::to_string(x) + ".25 " + std::to_string(y) + " " + std::to_string(x + 3) + " " +
                std::to_string(y) + ".5\n";
  }
  // These two meet at (-4, -4) and become one polyline. It has negative coordinates, which none of
  // the scattered lines has, and the third window below is aimed at it.
  segments += "-5 -5 -4 -4\n-4 -4 -3 -5\n";
  WriteFile(scratch.path() / "in.txt", segments);
  ASSERT_EQ(scratch.shell(Tool("in.txt -o out.gpkg")).status, 0);
  const auto check = [&](const std::string& when) {
    // rtreecheck is SQLite's own test of an R-tree's structure and gives "ok" when it finds
    // nothing wrong. The tree's name is made from the layer, out, and its geometry column, geom.
    const auto run =
        scratch.shell("ogrinfo -q out.gpkg -sql \"SELECT rtreecheck('rtree_out_geom')\"");
    EXPECT_NE(run.out.find("= ok"), std::string::npos) << when << ": " << run.out << run.err;
    // The tree's nodes and rows are written beside SQLite: the file as a whole
    // must still be sound to it.
    const auto integrity = scratch.shell("ogrinfo -q out.gpkg -sql \"PRAGMA integrity_check\"");
    EXPECT_NE(integrity.out.find("integrity_check (String) = ok"), std::string::npos)
        << when << ": " << integrity.out << integrity.err;
    // A difference of 0 means that the index has as many entries as the table has features. After
    // the delete that holds only if the entry went with the feature.
    const auto count = scratch.shell(
        "ogrinfo -q out.gpkg -sql \"SELECT (SELECT count(*) FROM rtree_out_geom) - (SELECT "
        "count(*) "
        "FROM out) AS d\"");
    EXPECT_NE(count.out.find("d (Integer) = 0"), std::string::npos) << when << ": " << count.out;
    // Every window finds what a scan of all features finds in it.
    for (const char* window : {"0 0 50000 50000", "20000 70000 20500 70500", "-5 -5 -4 -4"}) {
      // The copy is made again for each comparison because the edits below change out.gpkg.
      // Without an index GDAL has to look at the features themselves, so the copy's answer does
      // not depend on the tree being right.
      ASSERT_EQ(scratch.shell("ogr2ogr -f GPKG -lco SPATIAL_INDEX=NO scan.gpkg out.gpkg -overwrite")
                    .status,
                0);
      EXPECT_EQ(InWindow(scratch, "out.gpkg", window), InWindow(scratch, "scan.gpkg", window))
          << when << ": " << window;
    }
  };
  check("as written");
  // The index follows edits through GDAL's triggers.
  ASSERT_EQ(scratch
                .shell("ogrinfo -q out.gpkg -sql \"UPDATE out SET geom = (SELECT geom FROM out "
                       "WHERE fid = 1) WHERE fid = 2\"")
                .status,
            0);
  // The update before this gave feature 2 the box of feature 1, so an entry had to move; the
  // delete has to take one out. Both go through the triggers stored in the file, which the tool
  // must have written along with the tree.
  ASSERT_EQ(scratch.shell("ogrinfo -q out.gpkg -sql \"DELETE FROM out WHERE fid = 3\"").status, 0);
  check("after an update and a delete");
}

// Each format is written as a new file, over an existing one, and through a symbolic link. The
// last part turns to FIFOs, where only a format written from start to end can work.
TEST(GisFormats, DatasetsFollowTheOutputRulesOfTextFiles) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.txt", "0 0 1 0\n1 0 2 0\n5 5 6 6\n");
  const tool_test::fs::path folder = scratch.path();
  for (const char* extension : {"gpkg", "shp", "fgb", "geojsonl"}) {
    const std::string out = std::string("out.") + extension;
    ASSERT_EQ(scratch.shell(Tool("in.txt -o " + out)).status, 0) << extension;
    // Mode and owner are kept.
    ASSERT_EQ(::chmod((folder / out).c_str(), 0600), 0);
    // Giving a file to another owner needs root's rights on Linux, so this test passes only where
    // it runs with them.
    ASSERT_EQ(::chown((folder / out).c_str(), 65534, 65534), 0);
    const auto again = scratch.shell(Tool("in.txt -o " + out));
    ASSERT_EQ(again.status, 0) << extension << ": " << again.err;
    struct stat status {};
    ASSERT_EQ(::stat((folder / out).c_str(), &status), 0);
    // st_mode holds the file's type as well; the mask leaves just the permission bits to compare.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << extension;
    EXPECT_EQ(status.st_uid, 65534u) << extension;
    // A symbolic link stays, and its target is replaced.
    tool_test::fs::create_directories(folder / "real");
    const std::string real = std::string("real/target.") + extension;
    ASSERT_EQ(scratch.shell(Tool("in.txt -o " + real)).status, 0) << extension;
    // A relative target is resolved from the link's own folder. That is the scratch folder, where
    // the tool runs too, so `real` names the same file in both places.
    tool_test::fs::create_symlink(real, folder / (std::string("link.") + extension));
    WriteFile(folder / "other.txt", "0 0 0 1\n");
    const auto linked = scratch.shell(Tool(std::string("other.txt -o link.") + extension));
    ASSERT_EQ(linked.status, 0) << extension << ": " << linked.err;
    EXPECT_TRUE(tool_test::fs::is_symlink(folder / (std::string("link.") + extension)));
    // Read under the target's own name: it must hold the line from other.txt and nothing of the
    // three that were there before.
    EXPECT_EQ(Lines(scratch.shell(Tool(real)).out),
              std::vector<std::string>{"LINESTRING (0 0, 0 1)"})
        << extension;
  }
  // A FIFO: a GeoJSON sequence is written through, a dataset refused.
  ASSERT_EQ(::mkfifo((folder / "fifo.geojsonl").c_str(), 0600), 0);
  // Opening a FIFO for writing waits until someone reads it, so cat has to be started in the
  // background first. Without it the tool would never return.
  const auto through =
      scratch.shell("(cat fifo.geojsonl > from-fifo &) ; " + Tool("in.txt -o fifo.geojsonl"));
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_TRUE(tool_test::fs::is_fifo(folder / "fifo.geojsonl"));
  ASSERT_EQ(::mkfifo((folder / "fifo.gpkg").c_str(), 0600), 0);
  const auto refused = scratch.shell(Tool("in.txt -o fifo.gpkg"));
  // No reader is started this time. The tool has to refuse by looking at the file's kind, since
  // opening it to write would block.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("polyjoin: fifo.gpkg: is not a regular file", 0), 0u) << refused.err;
  EXPECT_TRUE(tool_test::fs::is_fifo(folder / "fifo.gpkg"));
}

// A GeoPackage is never replaced with tables of its own lost: the input, or
// one holding other tables, is refused; --update adds the layer, or replaces
// one of its name, and leaves every other table as it was.
TEST(GisFormats, AGeoPackageKeepsItsOtherTables) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  WriteFile(scratch.path() / "owners.csv", "owner,street\nA,Main\n");
  // Makes a GeoPackage of two tables: the layer streets, and owners, which has no geometry. An
  // ASSERT that fails in here leaves the lambda only, and the test goes on to the checks that
  // follow.
  const auto make = [&](const std::string& name) {
    ASSERT_EQ(scratch.shell("ogr2ogr -f GPKG -nln streets " + name + " streets.geojson").status, 0);
    ASSERT_EQ(scratch.shell("ogr2ogr -update -nln owners " + name + " owners.csv").status, 0);
  };
  make("streets.gpkg");
  make("other.gpkg");
  // What the tables hold before the tool has run, to be compared after the refusals and after each
  // update.
  const std::vector<std::string> streets =
      Dump(scratch, "streets.gpkg -sql 'SELECT * FROM streets'");
  const std::vector<std::string> owners = Dump(scratch, "streets.gpkg owners");
  // After these four refusals the streets of one file and the owners of the other must still read
  // as they did, so a run may not begin to write before it has checked its output.
  const ErrorCase refused[] = {
      {"the input as the output", "streets.gpkg --group-by name -o streets.gpkg",
       "polyjoin: streets.gpkg is the input, which the output would replace", 2},
      {"a GeoPackage of other tables", "streets.gpkg --group-by name -o other.gpkg",
       "polyjoin: other.gpkg holds other tables ('owners'), which writing a new file would lose",
       2},
      {"--update of another format", "streets.gpkg --update -o out.fgb",
       "polyjoin: --update adds a layer to a GeoPackage", 2},
      {"a new dataset's options with --update",
       "streets.gpkg --update --dataset-option VERSION=1.2 -o other.gpkg",
       "polyjoin: --dataset-option makes a new dataset", 2},
  };
  for (const ErrorCase& c : refused) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
  }
  EXPECT_EQ(Dump(scratch, "streets.gpkg -sql 'SELECT * FROM streets'"), streets);
  EXPECT_EQ(Dump(scratch, "other.gpkg owners"), owners) << "a refused run touches nothing";

  // Into the input itself, beside its layers, then once more over the same layer.
  for (const char* round : {"added", "replaced"}) {
    // The same command runs twice: first the layer merged is not there and is added, then it is
    // there and is replaced. The file is input and output at once, which the table above shows
    // being refused without --update.
    const auto run = scratch.shell(Tool(
        "streets.gpkg --group-by name --collect --output-layer merged --update -o streets.gpkg"));
    ASSERT_EQ(run.status, 0) << round << ": " << run.err;
    EXPECT_EQ(Dump(scratch, "streets.gpkg -sql 'SELECT * FROM streets'"), streets) << round;
    EXPECT_EQ(Dump(scratch, "streets.gpkg owners"), owners) << round;
    // One feature each for Main, Oak and Elm. More than three after the second round would mean
    // that it added to the layer instead of replacing it.
    EXPECT_EQ(Dump(scratch, "streets.gpkg merged").size(), 3u) << round;
  }
  const auto tables = scratch.shell("ogrinfo -q -ro streets.gpkg");
  EXPECT_NE(tables.out.find("streets"), std::string::npos) << tables.out;
  // One line per table: streets, owners and merged. A second merged under another name would make
  // a fourth.
  EXPECT_EQ(Lines(tables.out).size(), 3u) << tables.out;
  // --update of a GeoPackage not there yet makes it.
  ASSERT_EQ(scratch.shell(Tool("streets.gpkg --update -o new.gpkg")).status, 0);
  EXPECT_EQ(Dump(scratch, "new.gpkg").size(), 2u);
}

// First come the side files of a database that nobody has open: they must go when the file is
// replaced. Then the file is held by a lock, and the run has to fail instead of waiting, with the
// old content left as it was.
TEST(GisFormats, AGeoPackageLeavesNoStaleLogAndWaitsForNoOtherProgram) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.txt", "0 0 1 0\n");
  ASSERT_EQ(scratch.shell(Tool("in.txt -o out.gpkg")).status, 0);
  // What a crashed editor leaves: replayed onto the new file, it would bring
  // the old lines back.
  WriteFile(scratch.path() / "out.gpkg-wal", "stale");
  WriteFile(scratch.path() / "out.gpkg-shm", "stale");
  ASSERT_EQ(scratch.shell(Tool("in.txt -o out.gpkg")).status, 0);
  EXPECT_FALSE(tool_test::fs::exists(scratch.path() / "out.gpkg-wal"));
  EXPECT_FALSE(tool_test::fs::exists(scratch.path() / "out.gpkg-shm"));
  // A program with the file open holds a lock on its -shm, as SQLite does.
  WriteFile(scratch.path() / "out.gpkg-shm", std::string(32768, '\0'));
  const int shm = ::open((scratch.path() / "out.gpkg-shm").c_str(), O_RDWR);
  ASSERT_GE(shm, 0);
  // fcntl's record locks belong to a process, so the tool, a child of this one, meets it as
  // another program's. They also go as soon as this process closes any descriptor of that file, so
  // nothing before the close below may read out.gpkg-shm.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 128;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(shm, F_SETLK, &lock), 0);
  const std::string before = ReadFile(scratch.path() / "out.gpkg");
  WriteFile(scratch.path() / "other.txt", "0 0 0 1\n");
  const auto held = scratch.shell(Tool("other.txt -o out.gpkg"));
  ::close(shm);
  EXPECT_EQ(held.status, 1);
  EXPECT_NE(held.err.find("another program has it open"), std::string::npos) << held.err;
  EXPECT_EQ(ReadFile(scratch.path() / "out.gpkg"), before);
}

// The test takes the folder's lock itself, starts a run in the background, sees that it neither
// ends nor changes the .dbf, then lets go and waits for it to finish.
TEST(GisFormats, AShapefileIsPutInPlaceUnderTheFoldersLock) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.txt", "0 0 1 0\n");
  WriteFile(scratch.path() / "other.txt", "0 0 0 1\n1 1 2 2\n");
  ASSERT_EQ(scratch.shell(Tool("in.txt -o out.shp")).status, 0);
  const std::string before = ReadFile(scratch.path() / "out.dbf");
  // Another run holds the lock: this one waits with its files unmoved.
  // Close-on-exec: a run that inherited it would hold the lock itself.
  const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  // The run goes to the background so that shell() returns while it waits. Its output goes to a
  // file of its own, apart from the stdout and stderr that shell() reads, and its exit status is
  // written to `done`, which therefore also marks its end.
  ASSERT_EQ(
      scratch.shell("{ (" + Tool("other.txt -o out.shp") + " > bg.out 2>&1; echo $? > done) & }")
          .status,
      0);
  ::sleep(1);
  EXPECT_FALSE(tool_test::fs::exists(scratch.path() / "done"));
  EXPECT_EQ(ReadFile(scratch.path() / "out.dbf"), before);
  ::close(folder);  // releases the lock
  // Looks ten times a second, for up to 30 seconds, so a run that never gets the lock fails the
  // test instead of hanging it.
  for (int wait = 0; wait < 300 && !tool_test::fs::exists(scratch.path() / "done"); ++wait) {
    ::usleep(100000);
  }
  EXPECT_EQ(ReadFile(scratch.path() / "done"), "0\n");
  // other.txt gives two lines and in.txt one, so the two .dbf files cannot be equal once the new
  // one is in place.
  EXPECT_NE(ReadFile(scratch.path() / "out.dbf"), before);
}

TEST(GisFormats, AShapefileIsReplacedWholeOrNotAtAll) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  ASSERT_EQ(scratch.shell("ogr2ogr -a_srs EPSG:25832 streets.gpkg streets.geojson").status, 0);
  ASSERT_EQ(scratch.shell(Tool("streets.gpkg -o out.shp")).status, 0);
  // The later check that no .prj is left over means something only if the first Shapefile had one.
  ASSERT_TRUE(tool_test::fs::exists(scratch.path() / "out.prj"));
  const std::string before = ReadFile(scratch.path() / "out.dbf");

  // A chain whose provenance outgrows a dBASE text field fails, and leaves
  // the old Shapefile as it was.
  std::string chain;
  // The ids 0 to 99 take 10 + 2 * 90 = 190 digits, and 99 separators make it the 289 bytes in the
  // message below, more than the 254 that a dBASE text field can hold.
  for (int i = 0; i < 100; ++i) {
    chain += std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0\n";
  }
  WriteFile(scratch.path() / "chain.txt", chain);
  const auto failed = scratch.shell(Tool("chain.txt --provenance -o out.shp"));
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("field 'fids' of polyline 0 needs 289 bytes"), std::string::npos)
      << failed.err;
  EXPECT_EQ(ReadFile(scratch.path() / "out.dbf"), before);

  // A new one without a CRS leaves no .prj of the old one behind.
  ASSERT_EQ(scratch.shell(Tool("chain.txt -o out.shp")).status, 0);
  EXPECT_FALSE(tool_test::fs::exists(scratch.path() / "out.prj"));
  // Neither the run that failed nor those that succeeded may leave the folder in which they made
  // the new files.
  for (const auto& entry : tool_test::fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "temporary folder left: " << entry.path();
  }
}

// The tool copied elsewhere finds its GDAL module beside it or where the
// installed tool has it; without a loadable one the native formats still
// work and a GIS format is refused, naming the module and why.
TEST(GisFormats, TheToolLoadsGdalFromItsModuleOnFirstUse) {
  const tool_test::fs::path module = POLYJOIN_GDAL_MODULE;
  const tool_test::fs::path installedDir = POLYJOIN_GDAL_MODULE_DIR;
  // Where the module is put for one round, and what must then happen: an empty `reason` means that
  // it loads, anything else is text that the refusal has to contain.
  struct Layout {
    const char* name;
    const char* moduleAt;  // relative to the tool's folder; "" none
    bool broken;           // an empty file in the module's place
    const char* reason;    // of the refusal; "" loads
  };
  // The reasons are the dynamic loader's own words, one for a path with no file and one for a file
  // of no bytes, so they show that its message is passed on.
  const Layout layouts[] = {
      {"beside the tool", ".", false, ""},
      {"installed", POLYJOIN_GDAL_MODULE_DIR, false, ""},
      {"missing", "", false, "cannot open shared object file"},
      {"not a module", ".", true, "file too short"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // A new folder for each layout, since a module left by the last one would be found again.
    Scratch scratch;
    const tool_test::fs::path bin = scratch.path() / "bin";
    tool_test::fs::create_directories(bin);
    tool_test::fs::copy_file(kTool, bin / "polyjoin");
    // With no module anywhere, the refusal names the installed place, seen from the tool's folder.
    // The path is put in normal form because the message is compared letter by letter.
    tool_test::fs::path expected = (bin / installedDir / module.filename()).lexically_normal();
    if (*layout.moduleAt) {
      const tool_test::fs::path at = (bin / layout.moduleAt).lexically_normal();
      tool_test::fs::create_directories(at);
      expected = at / module.filename();
      if (layout.broken) {
        WriteFile(expected, "");
      } else {
        tool_test::fs::copy_file(module, expected);
      }
    }
    WriteFile(scratch.path() / "in.wkt", "LINESTRING (0 0, 1 0)\nLINESTRING (1 0, 2 0)\n");
    // Run in every layout, also with a missing or broken module: a format that the tool writes
    // itself must not depend on GDAL being there.
    const auto native = scratch.shell("bin/polyjoin in.wkt -o out.geojsonl");
    EXPECT_EQ(native.status, 0) << native.err;
    const auto written = scratch.shell("bin/polyjoin in.wkt -o out.gpkg");
    // Where the module cannot be loaded, out.gpkg was never written either. The refusal expected
    // below is about the module, so that has to be looked for before the input file is.
    const auto read = scratch.shell("bin/polyjoin --from gdal out.gpkg");
    if (!*layout.reason) {
      EXPECT_EQ(written.status, 0) << written.err;
      EXPECT_EQ(read.out, "LINESTRING (0 0, 1 0, 2 0)\n") << read.err;
      // The layouts that load are done here; what follows concerns refusals only.
      continue;
    }
    EXPECT_EQ(written.status, 2);
    EXPECT_FALSE(tool_test::fs::exists(scratch.path() / "out.gpkg"));
    const std::string refusal =
        "polyjoin: gpkg needs GDAL: cannot load the GDAL module " + expected.string() + ": ";
    EXPECT_EQ(written.err.rfind(refusal, 0), 0u) << written.err;
    EXPECT_NE(written.err.find(layout.reason), std::string::npos) << written.err;
    EXPECT_EQ(read.status, 2);
    EXPECT_EQ(read.err.rfind("polyjoin: gdal needs GDAL: cannot load the GDAL module", 0), 0u)
        << read.err;
  }
}

struct LayerFieldCase {
  const char* name;
  std::vector<Feature> first, second;   // the layers a and b of one GeoPackage
  std::vector<std::string> properties;  // of each polyline, grouped by ref
  std::string type;                     // of ref, in a GeoPackage written from it
  std::string warning;                  // in standard error
};

// Two layers with a field of one name and different types: the field holds
// every value of both, so that different values never join as one.
TEST(GisFormats, AFieldOfOneNameAcrossLayersHoldsEveryValue) {
  // Each case needs a type that holds the values of both layers, and a warning that says which was
  // chosen. In the last none does: 9007199254740993 is 2^53 + 1, which no double can hold, so it
  // becomes the nearest, 9007199254740992, and the warning counts it.
  const LayerFieldCase cases[] = {
      {"Integer and String",
       {{R"("ref":12)", "[0,0],[1,0]"}, {R"("ref":0)", "[1,0],[2,0]"}},
       {{R"("ref":"A7")", "[2,0],[3,0]"}, {R"("ref":"12.5x")", "[3,0],[4,0]"}},
       {R"("ref":"12")", R"("ref":"0")", R"("ref":"A7")", R"("ref":"12.5x")"},
       "ref (String) = A7",
       "field 'ref' is Integer in layer 'a' and String in layer 'b': read as String"},
      {"Integer and Real",
       {{R"("ref":2)", "[0,0],[1,0]"}},
       {{R"("ref":2.5)", "[1,0],[2,0]"}},
       {R"("ref":2)", R"("ref":2.5)"},
       "ref (Real) = 2.5",
       "field 'ref' is Integer in layer 'a' and Real in layer 'b': read as Real"},
      {"Integer and Integer64",
       {{R"("ref":1)", "[0,0],[1,0]"}},
       {{R"("ref":5000000001)", "[1,0],[2,0]"}},
       {R"("ref":1)", R"("ref":5000000001)"},
       "ref (Integer64) = 5000000001",
       "field 'ref' is Integer in layer 'a' and Integer64 in layer 'b': read as Integer64"},
      {"Date and DateTime",
       {{R"("ref":"2021-02-28")", "[0,0],[1,0]"}},
       {{R"("ref":"2021-02-28T10:00:00Z")", "[1,0],[2,0]"}},
       {R"("ref":"2021-02-28")", R"("ref":"2021-02-28T10:00:00Z")"},
       "ref (DateTime) = 2021/02/28 10:00:00+00",
       "field 'ref' is Date in layer 'a' and DateTime in layer 'b': read as DateTime"},
      {"an integer no real holds says so",
       {{R"("ref":9007199254740993)", "[0,0],[1,0]"}},
       {{R"("ref":0.5)", "[1,0],[2,0]"}},
       {R"("ref":9007199254740992)", R"("ref":0.5)"},
       "ref (Real) = 0.5",
       "field 'ref': 1 integers of more than 53 bits are the nearest real"},
  };
  for (const LayerFieldCase& c : cases) {
    Scratch scratch;
    WriteFile(scratch.path() / "a.geojson", Collection(c.first));
    WriteFile(scratch.path() / "b.geojson", Collection(c.second));
    // Layer a is made first and b added to the same file, so a's features come first in the
    // output, in the order of `properties`.
    ASSERT_EQ(scratch.shell("ogr2ogr -nln a in.gpkg a.geojson").status, 0) << c.name;
    ASSERT_EQ(scratch.shell("ogr2ogr -update -nln b in.gpkg b.geojson").status, 0) << c.name;
    const auto run = scratch.shell(Tool("in.gpkg --group-by ref --keep first --to geojsonl"));
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), c.properties.size()) << c.name << "\n" << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The closing brace ends the value: without it the expected "ref":2 would be found in a line
      // that says "ref":2.5 as well.
      EXPECT_NE(lines[i].find(c.properties[i] + "}"), std::string::npos) << c.name << "\n"
                                                                         << lines[i];
    }
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << c.name << ": " << run.err;
    // Run a second time into a GeoPackage, whose declared field type shows which type was chosen,
    // as JSON cannot tell Integer from Integer64 or a date from text.
    const auto written = scratch.shell(Tool("in.gpkg --group-by ref -o out.gpkg"));
    ASSERT_EQ(written.status, 0) << c.name << ": " << written.err;
    EXPECT_NE(scratch.shell("ogrinfo -al out.gpkg").out.find(c.type), std::string::npos) << c.name;
  }
}

struct EncodingCase {
  const char* name;
  const char* arguments;  // besides the input's
  char languageByte;      // of the DBF, which has no .cpg
  std::vector<std::string> names;
  std::string warning;  // the start of standard error
};

// Latin-1 street names in a Shapefile without a .cpg: two that differ in
// their one byte that is not UTF-8 stay apart however the text is decoded.
TEST(GisFormats, AShapefilesTextIsGroupedAsTheFileHoldsIt) {
  // In Latin-1 ü is FC and ö is F6. With U+FFFD in place of both, the names would read the same
  // and the two touching lines would join as one; written as \xFC and \xF6 they stay apart. The
  // doubled backslash in the expected names is JSON's escape for one.
  const EncodingCase cases[] = {
      {"nothing tells the encoding",
       "",
       0,
       {R"(M\\xFCllerweg)", R"(M\\xF6llerweg)"},
       "polyjoin: warning: in.shp: 2 texts are not UTF-8, and nothing tells their encoding; in "
       "'name' texts differ in those bytes alone, so each such byte of its 2 texts is written "
       "as \\xNN instead, which keeps every group as the file has it; give a Shapefile's "
       "encoding with --input-encoding"},
      {"the language byte says Windows-1252", "", 0x57, {"Müllerweg", "Möllerweg"}, ""},
      {"--input-encoding", " --input-encoding ISO-8859-1", 0, {"Müllerweg", "Möllerweg"}, ""},
  };
  for (const EncodingCase& c : cases) {
    Scratch scratch;
    WriteFile(scratch.path() / "in.geojson",
              Collection({{R"("name":"Müllerweg")", "[0,0],[1,0]"},
                          {R"("name":"Möllerweg")", "[1,0],[2,0]"}}));
    ASSERT_EQ(scratch.shell("ogr2ogr -lco ENCODING=ISO-8859-1 in.shp in.geojson").status, 0);
    tool_test::fs::remove(scratch.path() / "in.cpg");
    std::string dbf = ReadFile(scratch.path() / "in.dbf");
    // Byte 29 of a DBF's header is its language byte, which can tell the encoding when there is no
    // .cpg. Setting it here overrides what ogr2ogr wrote; 0 leaves the encoding unknown.
    dbf[29] = c.languageByte;
    WriteFile(scratch.path() / "in.dbf", dbf);
    const auto run = scratch.shell(
        Tool("in.shp --group-by name --keep first --to geojsonl" + std::string(c.arguments)));
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const auto lines = Lines(run.out);
    // The lines touch at (1, 0), so only the difference of their names keeps them two.
    ASSERT_EQ(lines.size(), 2u) << c.name << "\n" << run.out;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_NE(lines[i].find("\"name\":\"" + c.names[i] + "\""), std::string::npos)
          << c.name << "\n"
          << lines[i];
    }
    EXPECT_EQ(run.err.rfind(c.warning, 0), 0u) << c.name << ": " << run.err;
    // An empty string is found at the start of any text, so the check above says nothing for these
    // cases, and silence has to be asked for separately.
    if (c.warning.empty()) {
      EXPECT_EQ(run.err, "") << c.name;
    }
  }
  Scratch scratch;
  WriteFile(scratch.path() / "in.wkt", "LINESTRING (0 0, 1 0)\n");
  // The option is an error for a format whose encoding is fixed. Passing over it would leave the
  // user believing that the text had been recoded.
  const auto native = scratch.shell(Tool("in.wkt --input-encoding CP1252"));
  EXPECT_EQ(native.status, 2);
  EXPECT_EQ(native.err,
            "polyjoin: in.wkt: --input-encoding is for a Shapefile's text; wkt is UTF-8\n");
}

// Š and Cyrillic letters are not found together in any one ISO 8859 or Windows code page, so the
// .dbf has to be UTF-8, and the .cpg has to say so for its readers.
TEST(GisFormats, AShapefileHoldsTextOfEveryScript) {
  Scratch scratch;
  WriteFile(scratch.path() / "in.geojson", Collection({{R"("name":"Škofja ulica")", "[0,0],[1,0]"},
                                                       {R"("name":"Улица")", "[5,0],[6,0]"}}));
  const auto run = scratch.shell(Tool("in.geojson --group-by name -o out.shp"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(scratch.path() / "out.cpg"), "UTF-8");
  EXPECT_EQ(Dump(scratch, "out.shp"),
            (std::vector<std::string>{"\"LINESTRING (0 0,1 0)\",Škofja ulica",
                                      "\"LINESTRING (5 0,6 0)\",Улица"}));
}

// A Shapefile exported from a GeoPackage has its FIDs in a field named fid;
// the output's feature ids are the tool's all the same, and the field a field.
TEST(GisFormats, AnInputFieldNamedFidIsAFieldOfAGeoPackage) {
  // One feature with fid 7 and two parts, which become two lines that both carry the 7. It could
  // not serve as the new table's key, which must be unique, so the value has to stay an ordinary
  // field.
  Scratch scratch;
  WriteFile(
      scratch.path() / "in.geojson",
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"fid":7},)"
      R"("geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,0]],[[5,5],[6,5]]]}}]})");
  ASSERT_EQ(scratch.shell("ogr2ogr in.shp in.geojson").status, 0);
  const auto run = scratch.shell(Tool("in.shp --keep first -o out.gpkg"));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto info = scratch.shell("ogrinfo -al out.gpkg");
  // The name fid is taken by the input's field, so the key column moves to fid_.
  EXPECT_NE(info.out.find("FID Column = fid_"), std::string::npos) << info.out;
  EXPECT_EQ(Dump(scratch, "out.gpkg"),
            (std::vector<std::string>{"\"LINESTRING (0 0,1 0)\",\"7\"",
                                      "\"LINESTRING (5 5,6 5)\",\"7\""}));
}

// An input in which GDAL sees no layer of lines would give an empty output.
TEST(GisFormats, AnInputWithoutLinesIsAnErrorThatSaysWhatItHolds) {
  Scratch scratch;
  WriteFile(scratch.path() / "lines.csv", "geom,name\n\"LINESTRING (0 0,1 0)\",Main\n");
  WriteFile(scratch.path() / "owners.csv", "owner,street\nA,Main\n");
  ASSERT_EQ(scratch.shell("ogr2ogr -nln owners owners.gpkg owners.csv").status, 0);
  WriteFile(scratch.path() / "points.geojson",
            R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
            R"("geometry":{"type":"Point","coordinates":[0,0]}}]})");
  ASSERT_EQ(scratch.shell("ogr2ogr -nln places points.gpkg points.geojson").status, 0);
  // Each message lists the layers with what they hold. The CSV does have lines, but in a column
  // named geom, where GDAL sees only text, so its message goes on to say how the column must be
  // named.
  const ErrorCase cases[] = {
      {"a CSV whose geometry column is not WKT", "--from gdal lines.csv",
       "polyjoin: lines.csv: no layer of lines; its layers are 'lines' (no geometry). GDAL takes "
       "a CSV's geometry from a column named WKT; name the column of the lines' WKT so\n",
       2},
      {"a GeoPackage of an attribute table", "owners.gpkg",
       "polyjoin: owners.gpkg: no layer of lines; its layers are 'owners' (no geometry). Points "
       "and areas hold no lines",
       2},
      {"a GeoPackage of points", "points.gpkg",
       "polyjoin: points.gpkg: no layer of lines; its layers are 'places' (Point).", 2},
  };
  for (const ErrorCase& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

// GDAL 3.6 ends the record batches of some GeoPackages past two batches of
// 65,536 features with an error after their last feature: every feature of
// each is read, on both sides of several multiples of a batch.
TEST(GisFormats, EveryFeatureOfALargeGeoPackageIsRead) {
  Scratch scratch;
  // Four batches of 65,536 features and one more, so the last batch holds a single feature.
  constexpr int kMost = 262145;
  std::string segments;
  // Vertical lines at x = 0, 1, 2 and so on never touch, so nothing joins and the output has one
  // feature for each line.
  for (int i = 0; i < kMost; ++i) {
    const std::string x = std::to_string(i);
    segments += x + " 0 " + x + " 1\n";
  }
  WriteFile(scratch.path() / "lines.txt", segments);
  // One feature per segment; fewer features by deleting the last ones.
  ASSERT_EQ(scratch.shell(Tool("lines.txt --output-layer lines -o most.gpkg")).status, 0);
  // Multiples of 65,536, met from different sides: 65537 is one over a single batch, 131072
  // exactly two, 196607 one short of three and 196609 one over, and the last three numbers
  // surround four.
  for (const int count : {65537, 131072, 131073, 196607, 196609, 262143, 262144, kMost}) {
    const std::string file = "lines" + std::to_string(count) + ".gpkg";
    tool_test::fs::copy_file(scratch.path() / "most.gpkg", scratch.path() / file);
    // The ids run from 1 without gaps, so the bound on fid leaves exactly `count` features. The
    // delete works on a copy, which keeps most.gpkg whole for the next count.
    ASSERT_EQ(scratch
                  .shell("ogrinfo -q " + file + " -sql 'DELETE FROM lines WHERE fid > " +
                         std::to_string(count) + "'")
                  .status,
              0)
        << count;
    const auto run = scratch.shell(Tool(file + " --stats --to wkt > /dev/null"));
    EXPECT_EQ(run.status, 0) << count << ": " << run.err;
    // The newlines on both sides make this a whole line of the statistics, so a longer number that
    // begins alike does not match.
    EXPECT_NE(run.err.find("\nfeatures: " + std::to_string(count) + "\n"), std::string::npos)
        << count << ": " << run.err;
  }
}

}  // namespace
