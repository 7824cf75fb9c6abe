// Noding and polygons through the tool end to end: the shared table of
// polygon cases (tests/data/polygon_cases.json, which every front end runs),
// a CAD-like floor plan whose walls end on others, a grid of crossing lines,
// and the options' usage errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace {

using nlohmann::json;
using tool_test::Lines;
using tool_test::ReadFile;
using tool_test::WriteFile;

const std::string kTool = POLYJOIN_TOOL;
const tool_test::fs::path kData = POLYJOIN_TEST_DATA;

class Scratch : public tool_test::Scratch {
 public:
  tool_test::Run run(const std::string& arguments, const std::string& input = "") const {
    return tool_test::Scratch::run(kTool, arguments, input);
  }
};

// The "name: count" lines of --stats.
std::map<std::string, std::string> Stats(const std::string& err) {
  std::map<std::string, std::string> stats;
  for (const std::string& line : Lines(err)) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) stats[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return stats;
}

// A case's options as the tool's flags: the request's names, '_' as '-'.
std::string Flags(const json& options) {
  std::string flags;
  for (const auto& [name, value] : options.items()) {
    std::string flag = "--" + name;
    for (char& c : flag) c = c == '_' ? '-' : c;
    if (value.is_boolean()) {
      if (value.get<bool>()) flags += " " + flag;
    } else if (value.is_string()) {
      flags += " " + flag + " " + value.get<std::string>();
    } else {
      flags += " " + flag + " " + value.dump();
    }
  }
  return flags;
}

TEST(Polygons, TheSharedTableOfCases) {
  const json table = json::parse(ReadFile(kData / "polygon_cases.json"));
  ASSERT_FALSE(table["cases"].empty());
  Scratch scratch;
  for (const json& c : table["cases"]) {
    const std::string name = c["name"];
    // One feature a segment, in a GeoJSON collection, its group a field.
    json features = json::array();
    for (std::size_t i = 0; i < c["segments"].size(); ++i) {
      const json& s = c["segments"][i];
      json properties = json::object();
      if (c.contains("groups")) properties["group"] = c["groups"][i];
      features.push_back(
          {{"type", "Feature"},
           {"properties", properties},
           {"geometry", {{"type", "LineString"}, {"coordinates", {{s[0], s[1]}, {s[2], s[3]}}}}}});
    }
    WriteFile(scratch.path() / "in.geojson",
              json{{"type", "FeatureCollection"}, {"features", features}}.dump());
    const std::string arguments = "in.geojson --to geojsonl --stats" + Flags(c["options"]) +
                                  (c.contains("groups") ? " --group-by group" : "");
    const tool_test::Run run = scratch.run(arguments);
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    json polygons = json::array(), lines = json::array(), groups = json::array();
    for (const std::string& line : Lines(run.out)) {
      const json feature = json::parse(line);
      const json& geometry = feature["geometry"];
      const bool polygon = geometry["type"] == "Polygon";
      (polygon ? polygons : lines).push_back(geometry["coordinates"]);
      if (polygon && c.contains("groups")) groups.push_back(feature["properties"]["group"]);
    }
    EXPECT_EQ(polygons, c["polygons"]) << name;
    if (c.contains("groups")) {
      EXPECT_EQ(groups, c["polygon_groups"]) << name;
    }
    EXPECT_EQ(lines, c.value("lines", json::array())) << name;
    const auto stats = Stats(run.err);
    EXPECT_EQ(stats.at("polygons"), std::to_string(c["polygons"].size())) << name;
    EXPECT_EQ(stats.at("holes"), std::to_string(c["holes"].get<int>())) << name;
    EXPECT_EQ(stats.at("dangles"), std::to_string(c["dangles"].get<int>())) << name;
    EXPECT_EQ(stats.at("cut edges"), std::to_string(c["cut_edges"].get<int>())) << name;
  }
}

// A floor plan as a CAD program exports it: the outer walls, an inner wall
// from the bottom wall to the top one and a partition from it to the right
// wall, each ending on another wall's interior, and a stub of wall that
// bounds nothing.
std::string FloorPlan() {
  const int lines[][4] = {{0, 0, 20, 0},   {20, 0, 20, 10}, {20, 10, 0, 10}, {0, 10, 0, 0},
                          {12, 0, 12, 10}, {12, 5, 20, 5},  {3, 10, 3, 7}};
  std::string dxf = "0\nSECTION\n2\nENTITIES\n";
  for (const auto& l : lines) {
    dxf += "0\nLINE\n8\nWALLS\n10\n" + std::to_string(l[0]) + "\n20\n" + std::to_string(l[1]) +
           "\n11\n" + std::to_string(l[2]) + "\n21\n" + std::to_string(l[3]) + "\n";
  }
  return dxf + "0\nENDSEC\n0\nEOF\n";
}

TEST(Polygons, AFloorPlansRoomsNeedTheNoding) {
  Scratch scratch;
  WriteFile(scratch.path() / "plan.dxf", FloorPlan());
  const tool_test::Run noded = scratch.run("plan.dxf --node --polygons --keep-lines --stats");
  ASSERT_EQ(noded.status, 0) << noded.err;
  EXPECT_EQ(noded.out,
            "POLYGON ((0 0, 12 0, 12 5, 12 10, 3 10, 0 10, 0 0))\n"
            "POLYGON ((12 0, 20 0, 20 5, 12 5, 12 0))\n"
            "POLYGON ((20 5, 20 10, 12 10, 12 5, 20 5))\n"
            "LINESTRING (3 10, 3 7)\n");
  const auto stats = Stats(noded.err);
  EXPECT_EQ(stats.at("segments read"), "7");
  EXPECT_EQ(stats.at("segments noded"), "12");
  EXPECT_EQ(stats.at("dangles"), "1");
  EXPECT_EQ(stats.at("polylines"), "1");

  // Unnoded, the walls that end on others bound nothing: one room.
  const tool_test::Run plain = scratch.run("plan.dxf --polygons --stats");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "POLYGON ((0 0, 20 0, 20 10, 0 10, 0 0))\n");
  EXPECT_EQ(Stats(plain.err).at("dangles"), "3");

  // Back to DXF: each room a closed polyline.
  ASSERT_EQ(scratch.run("plan.dxf --node --polygons -o rooms.dxf").status, 0);
  const std::string rooms = ReadFile(scratch.path() / "rooms.dxf");
  std::size_t closed = 0;
  for (auto at = rooms.find("LWPOLYLINE"); at != std::string::npos;
       at = rooms.find("LWPOLYLINE", at + 1)) {
    closed += rooms.compare(rooms.find("\n70\n", at), 6, "\n70\n1\n") == 0;
  }
  EXPECT_EQ(closed, 3u) << rooms;
}

// Lines across a square grid, each a single segment from side to side: their
// crossings make the cells, every one a unit square.
TEST(Polygons, AGridOfCrossingLinesGivesEveryCell) {
  constexpr int kLines = 11;
  std::string input;
  for (int i = 0; i < kLines; ++i) {
    input += std::to_string(i) + " 0 " + std::to_string(i) + " " + std::to_string(kLines - 1) +
             "\n0 " + std::to_string(i) + " " + std::to_string(kLines - 1) + " " +
             std::to_string(i) + "\n";
  }
  Scratch scratch;
  WriteFile(scratch.path() / "grid.txt", input);
  const tool_test::Run run = scratch.run("grid.txt --node crossings --polygons --stats");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> polygons = Lines(run.out);
  ASSERT_EQ(polygons.size(), std::size_t{(kLines - 1) * (kLines - 1)});
  EXPECT_EQ(polygons.front(), "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))");
  EXPECT_EQ(polygons.back(), "POLYGON ((9 9, 10 9, 10 10, 9 10, 9 9))");
  for (const std::string& polygon : polygons) {
    EXPECT_EQ(std::count(polygon.begin(), polygon.end(), ','), 4) << polygon;
  }
  const auto stats = Stats(run.err);
  EXPECT_EQ(stats.at("segments noded"), std::to_string(2 * kLines * (kLines - 1)));
  EXPECT_EQ(stats.at("holes"), "0");
  EXPECT_EQ(stats.at("cut edges"), "0");
}

#ifdef POLYJOIN_HAVE_GDAL
// Through GDAL: the rooms as Polygon features of a GeoPackage, grouped and
// collected, in the input's CRS.
TEST(Polygons, AGeoPackageGetsTheRoomsInTheInputsCrs) {
  Scratch scratch;
  json features = json::array();
  const int walls[][5] = {{0, 0, 20, 0, 1},  {20, 0, 20, 10, 1}, {20, 10, 0, 10, 1},
                          {0, 10, 0, 0, 1},  {12, 0, 12, 10, 1}, {30, 0, 31, 0, 2},
                          {31, 0, 31, 1, 2}, {31, 1, 30, 0, 2}};
  for (const auto& w : walls) {
    features.push_back(
        {{"type", "Feature"},
         {"properties", {{"floor", w[4]}}},
         {"geometry", {{"type", "LineString"}, {"coordinates", {{w[0], w[1]}, {w[2], w[3]}}}}}});
  }
  WriteFile(
      scratch.path() / "plan.geojson",
      json{{"type", "FeatureCollection"},
           {"crs", {{"type", "name"}, {"properties", {{"name", "urn:ogc:def:crs:EPSG::25832"}}}}},
           {"features", features}}
          .dump());
  const tool_test::Run run =
      scratch.run("plan.geojson --node --polygons --group-by floor --collect -o rooms.gpkg");
  ASSERT_EQ(run.status, 0) << run.err;
  const tool_test::Run info = scratch.shell("ogrinfo -al -q rooms.gpkg");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(
      info.out.find("MULTIPOLYGON (((0 0,12 0,12 10,0 10,0 0)),((12 0,20 0,20 10,12 10,12 0)))"),
      std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("MULTIPOLYGON (((30 0,31 0,31 1,30 0)))"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("floor (Integer) = 2"), std::string::npos) << info.out;
  const tool_test::Run srs = scratch.shell("ogrinfo -so rooms.gpkg rooms");
  EXPECT_NE(srs.out.find("25832"), std::string::npos) << srs.out;
}
#endif

// A crossing's point gets the Z along its own segment and no M; every other
// vertex is an input point with its values.
TEST(Polygons, ACrossingsPointTakesItsZAlongItsSegmentAndNoM) {
  Scratch scratch;
  const tool_test::Run run =
      scratch.run("--from wkt --node crossings",
                  "LINESTRING ZM (0 0 0 1, 10 0 10 2)\nLINESTRING ZM (4 -2 100 3, 4 2 300 4)\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "LINESTRING ZM (0 0 0 1, 4 0 4 NaN, 10 0 10 2)\n"
            "LINESTRING ZM (4 -2 100 3, 4 0 4 NaN, 4 2 300 4)\n");
}

// A polygon carries its group's values and, with --keep first, the other
// fields of its shell's earliest segment: not those of a dangle that gives
// its first corner the point.
TEST(Polygons, APolygonsAttributesAreThoseOfItsFirstSegment) {
  Scratch scratch;
  const json features = json::array({
      {{"type", "Feature"},
       {"properties", {{"k", "a"}, {"v", 9}}},
       {"geometry", {{"type", "LineString"}, {"coordinates", {{0, 0}, {-1, 0}}}}}},
      {{"type", "Feature"},
       {"properties", {{"k", "a"}, {"v", 1}}},
       {"geometry",
        {{"type", "LineString"}, {"coordinates", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}}}},
      {{"type", "Feature"},
       {"properties", {{"k", "b"}, {"v", 2}}},
       {"geometry", {{"type", "LineString"}, {"coordinates", {{5, 0}, {6, 0}, {5, 1}, {5, 0}}}}}},
  });
  WriteFile(scratch.path() / "in.geojson",
            json{{"type", "FeatureCollection"}, {"features", features}}.dump());
  const tool_test::Run run =
      scratch.run("in.geojson --polygons --keep-lines --group-by k --keep first --to geojsonl");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json> properties;
  for (const std::string& line : Lines(run.out)) {
    properties.push_back(json::parse(line)["properties"]);
  }
  ASSERT_EQ(properties.size(), 3u) << run.out;
  EXPECT_EQ(properties[0], (json{{"index", 0}, {"k", "a"}, {"v", 1}}));
  EXPECT_EQ(properties[1], (json{{"index", 1}, {"k", "b"}, {"v", 2}}));
  EXPECT_EQ(properties[2], (json{{"index", 2}, {"closed", false}, {"k", "a"}, {"v", 9}}))
      << "the dangle, a line of its own";
}

// Provenance names input segments: a noded line's pieces by the segment each
// is a piece of.
TEST(Polygons, ANodedLinesProvenanceNamesTheInputSegments) {
  Scratch scratch;
  const tool_test::Run run =
      scratch.run("--from txt --node --provenance --to geojsonl", "5 0 5 5\n0 0 10 0\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // The pieces are 0 (the first segment) and 1, 2 (the second's halves).
  EXPECT_EQ(json::parse(lines[0])["properties"]["segments"], json::array({1, 0}));
  EXPECT_EQ(json::parse(lines[1])["properties"]["segments"], json::array({1}));
  EXPECT_EQ(json::parse(lines[1])["properties"]["fids"], json::array({1}));
}

TEST(Polygons, OptionsThatCannotBeAreUsageErrors) {
  struct Case {
    const char* name;
    const char* arguments;
    const char* message;  // the start of standard error
  };
  const Case cases[] = {
      {"keep-lines alone", "in.txt --keep-lines", "polyjoin: keep-lines is for polygons"},
      {"polygons directed", "in.txt --polygons --directed",
       "polyjoin: polygons cannot be given with directed"},
      {"polygons with provenance", "in.txt --polygons --provenance",
       "polyjoin: polygons cannot be given with provenance"},
      {"a node value of no kind", "in.txt --node sideways", "polyjoin: The following argument"},
      // --node with no value of its own leaves the input to be the input.
      {"--node before the input", "--node --keep-lines in.txt",
       "polyjoin: keep-lines is for polygons"},
#ifdef POLYJOIN_HAVE_GDAL
      {"lines beside polygons in a Shapefile", "in.txt --polygons --keep-lines -o out.shp",
       "polyjoin: keep-lines: shp holds one kind of geometry"},
#endif
  };
  Scratch scratch;
  WriteFile(scratch.path() / "in.txt", "0 0 1 0\n");
  for (const Case& c : cases) {
    const tool_test::Run run = scratch.run(c.arguments);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("usage: polyjoin"), std::string::npos) << c.name;
  }
  const tool_test::Run help = scratch.run("--help");
  for (const char* option : {"--node", "--polygons", "--keep-lines"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
