// The GIS formats through GDAL end to end: the built tool run on fixtures
// that the tests make themselves, with ogr2ogr from GeoJSON text, and read
// back with ogr2ogr and ogrinfo.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace {

using tool_test::Lines;
using tool_test::ReadFile;
using tool_test::Scratch;
using tool_test::WriteFile;

const std::string kTool = POLYJOIN_TOOL;
const tool_test::fs::path kData = POLYJOIN_TEST_DATA;

std::string Tool(const std::string& arguments) {
  return "'" + kTool + "' " + arguments;
}

// A GeoJSON FeatureCollection of LineStrings; each feature is its properties
// (JSON members) and its coordinates ("[0,0],[1,0]").
struct Feature {
  std::string properties;
  std::string coordinates;
};

std::string Collection(const std::vector<Feature>& features) {
  std::string text = R"({"type":"FeatureCollection","features":[)";
  for (std::size_t i = 0; i < features.size(); ++i) {
    text += (i ? "," : "") + std::string(R"({"type":"Feature","properties":{)") +
            features[i].properties + R"(},"geometry":{"type":"LineString","coordinates":[)" +
            features[i].coordinates + "]}}";
  }
  return text + "]}\n";
}

// Each feature of a dataset as a CSV line with its geometry as WKT, sorted:
// FlatGeobuf orders features by its spatial index.
std::vector<std::string> Dump(const Scratch& scratch, const std::string& file) {
  const auto run = scratch.shell("ogr2ogr -f CSV /vsistdout/ " + file + " -lco GEOMETRY=AS_WKT");
  EXPECT_EQ(run.status, 0) << file << ": " << run.err;
  auto lines = Lines(run.out);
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
    const auto run = scratch.shell(Tool(in + " --group-by name --keep first -o " + out));
    ASSERT_EQ(run.status, 0) << c.extension << ": " << run.err;
    EXPECT_EQ(Dump(scratch, out), expected) << c.extension;
    const auto info = scratch.shell("ogrinfo -so -al " + out);
    EXPECT_NE(info.out.find("ID[\"EPSG\",25832]"), std::string::npos)
        << c.extension << ": the CRS is kept\n"
        << info.out;
    EXPECT_NE(info.out.find("lanes: Integer"), std::string::npos)
        << c.extension << ": the field's type is kept\n"
        << info.out;
    // And back again, through another format.
    const auto again = scratch.shell(Tool(out + " --group-by name --keep first -o again.gpkg"));
    ASSERT_EQ(again.status, 0) << c.extension << ": " << again.err;
    EXPECT_EQ(Dump(scratch, "again.gpkg"), expected) << c.extension << " read back";
  }
}

struct GroupCase {
  const char* name;
  std::vector<Feature> features;
  std::string options;
  std::vector<std::string> wkt;         // the lines, in output order
  std::vector<std::string> properties;  // each line's attributes, after index and closed
};

TEST(GisFormats, GroupBy) {
  const std::vector<Feature> mainAndOak = {
      {R"("name":"Main","kind":"road","id":7)", "[0,0],[1,0]"},
      {R"("name":"Oak","kind":"road","id":8)", "[1,0],[2,0]"},
  };
  const std::vector<Feature> mainTwice = {
      {R"("name":"Main","kind":"road","id":7)", "[0,0],[1,0]"},
      {R"("name":"Main","kind":"bridge","id":8)", "[2,0],[1,0]"},
  };
  const GroupCase cases[] = {
      {"different names stay apart",
       mainAndOak,
       "--group-by name",
       {"LINESTRING (0 0, 1 0)", "LINESTRING (1 0, 2 0)"},
       {R"("name":"Main")", R"("name":"Oak")"}},
      {"without grouping they join", mainAndOak, "", {"LINESTRING (0 0, 1 0, 2 0)"}, {""}},
      {"the same name joins",
       mainTwice,
       "--group-by name",
       {"LINESTRING (0 0, 1 0, 2 0)"},
       {R"("name":"Main")"}},
      {"NULL equals NULL",
       {{R"("name":null)", "[0,0],[1,0]"}, {R"("name":null)", "[1,0],[2,0]"}},
       "--group-by name",
       {"LINESTRING (0 0, 1 0, 2 0)"},
       {R"("name":null)"}},
      {"NULL is not the empty name",
       {{R"("name":null)", "[0,0],[1,0]"}, {R"("name":"")", "[1,0],[2,0]"}},
       "--group-by name",
       {"LINESTRING (0 0, 1 0)", "LINESTRING (1 0, 2 0)"},
       {R"("name":null)", R"("name":"")"}},
      {"two fields",
       mainTwice,
       "--group-by name,kind",
       {"LINESTRING (0 0, 1 0)", "LINESTRING (2 0, 1 0)"},
       {R"("name":"Main","kind":"road")", R"("name":"Main","kind":"bridge")"}},
      {"keep first gives the first feature's other fields",
       {{R"("name":"Main","kind":"bridge","id":8)", "[1,0],[2,0]"},
        {R"("name":"Main","kind":"road","id":7)", "[0,0],[1,0]"}},
       "--group-by name --keep first",
       {"LINESTRING (0 0, 1 0, 2 0)"},
       {R"("name":"Main","kind":"bridge","id":8)"}},
      {"provenance names the features and segments",
       {{R"("name":"Main")", "[0,0],[1,0],[2,0]"}, {R"("name":"Main")", "[3,0],[2,0]"}},
       "--group-by name --provenance",
       {"LINESTRING (0 0, 1 0, 2 0, 3 0)"},
       {R"("segments":[0,1,2],"reversed":[false,false,true],"name":"Main","fids":[0,1])"}},
      {"a junction counts only its group's ends",
       {{R"("name":"Main")", "[0,0],[1,0]"},
        {R"("name":"Main")", "[1,0],[2,0]"},
        {R"("name":"Oak")", "[1,0],[1,1]"}},
       "--group-by name --split-at-junctions",
       {"LINESTRING (0 0, 1 0, 2 0)", "LINESTRING (1 0, 1 1)"},
       {R"("name":"Main")", R"("name":"Oak")"}},
      {"directed within a group",
       mainTwice,
       "--group-by name --directed",
       {"LINESTRING (0 0, 1 0)", "LINESTRING (2 0, 1 0)"},
       {R"("name":"Main")", R"("name":"Main")"}},
  };
  Scratch scratch;
  for (const GroupCase& c : cases) {
    WriteFile(scratch.path() / "in.geojson", Collection(c.features));
    const auto wkt = scratch.shell(Tool("in.geojson " + c.options));
    EXPECT_EQ(wkt.status, 0) << c.name << ": " << wkt.err;
    EXPECT_EQ(Lines(wkt.out), c.wkt) << c.name;
    const auto json = scratch.shell(Tool("in.geojson --to geojson " + c.options));
    std::vector<std::string> properties;
    for (std::size_t at = 0; (at = json.out.find("\"closed\":", at)) != std::string::npos;) {
      at = json.out.find_first_of(",}", at);
      const std::size_t end = json.out.find("},\"geometry\"", at);
      properties.push_back(end == at ? "" : json.out.substr(at + 1, end - at - 1));
      at = end;
    }
    EXPECT_EQ(properties, c.properties) << c.name << "\n" << json.out;
  }
}

// A binary DXF: its sentinel, then 2-byte group codes with their values.
class BinaryDxf {
 public:
  BinaryDxf() : bytes_("AutoCAD Binary DXF\r\n\x1a\0", 22) {}
  BinaryDxf& text(std::uint16_t code, const std::string& value) {
    this->code(code);
    bytes_ += value;
    bytes_.push_back('\0');
    return *this;
  }
  BinaryDxf& real(std::uint16_t code, double value) {
    this->code(code);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  BinaryDxf& line(double x0, double y0, double x1, double y1) {
    return text(0, "LINE").text(8, "0").real(10, x0).real(20, y0).real(11, x1).real(21, y1);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void code(std::uint16_t code) { bytes_.append(reinterpret_cast<const char*>(&code), 2); }
  std::string bytes_;
};

std::string Dxf(const std::string& entities, const std::string& blocks = "") {
  std::string text = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n";
  if (!blocks.empty()) text += "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  return text + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

std::string DxfLine(const char* x0, const char* y0, const char* x1, const char* y1) {
  return std::string("0\nLINE\n8\n0\n10\n") + x0 + "\n20\n" + y0 + "\n11\n" + x1 + "\n21\n" + y1 +
         "\n";
}

struct DxfCase {
  const char* name;
  std::string content;
  std::string expected;  // WKT
};

TEST(GisFormats, DxfDrawingsAsCadProgramsShowThem) {
  const std::string polyface =
      "0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n71\n4\n72\n1\n"
      "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n1\n20\n0\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n1\n20\n1\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n0\n20\n1\n30\n0\n70\n192\n"
      "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n128\n71\n1\n72\n2\n73\n3\n74\n4\n"
      "0\nSEQEND\n8\n0\n";
  const std::string tick = "0\nBLOCK\n8\n0\n2\nTICK\n70\n0\n10\n0\n20\n0\n" +
                           DxfLine("0", "0", "1", "0") + DxfLine("1", "0", "1", "1") +
                           "0\nENDBLK\n8\n0\n";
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
      EXPECT_EQ(run.out, c.expected) << c.name << reader;
    }
  }
}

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
    const auto run = scratch.shell(Tool("'" + (kData / file).string() + "'"));
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    EXPECT_EQ(run.out, expected) << file;
  }
}

struct ErrorCase {
  const char* name;
  std::string arguments;
  std::string message;  // the start of standard error
  int status;
};

TEST(GisFormats, ErrorsNameTheInputLayerAndField) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  ASSERT_EQ(scratch.shell("ogr2ogr -f GPKG -nln streets streets.gpkg streets.geojson").status, 0);
  tool_test::fs::create_directories(scratch.path() / "folder.gpkg");
  const ErrorCase cases[] = {
      {"unknown field", "streets.gpkg --group-by name,colour",
       "polyjoin: --group-by: no field 'colour' in the input; its fields are name, lanes", 2},
      {"unknown layer", "streets.gpkg --layer roads",
       "streets.gpkg: no layer 'roads'; its layers are streets", 2},
      {"not a dataset", "streets.geojson --from gpkg", "streets.geojson: ", 2},
      {"output is a folder", "streets.gpkg -o folder.gpkg", "polyjoin: folder.gpkg: is a folder",
       1},
      {"shapefile to standard output", "streets.gpkg --to shp",
       "polyjoin: ESRI Shapefile cannot be written to standard output", 1},
  };
  for (const ErrorCase& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
  }
}

TEST(GisFormats, AShapefileIsReplacedWholeOrNotAtAll) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  ASSERT_EQ(scratch.shell("ogr2ogr -a_srs EPSG:25832 streets.gpkg streets.geojson").status, 0);
  ASSERT_EQ(scratch.shell(Tool("streets.gpkg -o out.shp")).status, 0);
  ASSERT_TRUE(tool_test::fs::exists(scratch.path() / "out.prj"));
  const std::string before = ReadFile(scratch.path() / "out.dbf");

  // A chain whose provenance outgrows a dBASE text field fails, and leaves
  // the old Shapefile as it was.
  std::string chain;
  for (int i = 0; i < 100; ++i) {
    chain += std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0\n";
  }
  WriteFile(scratch.path() / "chain.txt", chain);
  const auto failed = scratch.shell(Tool("chain.txt --provenance -o out.shp"));
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("field fids of line 0 needs 289 bytes"), std::string::npos)
      << failed.err;
  EXPECT_EQ(ReadFile(scratch.path() / "out.dbf"), before);

  // A new one without a CRS leaves no .prj of the old one behind.
  ASSERT_EQ(scratch.shell(Tool("chain.txt -o out.shp")).status, 0);
  EXPECT_FALSE(tool_test::fs::exists(scratch.path() / "out.prj"));
  for (const auto& entry : tool_test::fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "temporary folder left: " << entry.path();
  }
}

}  // namespace
