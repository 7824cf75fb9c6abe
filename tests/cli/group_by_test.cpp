// The tool's --group-by on its own GeoJSON reader and writer: no GIS format,
// so these run in a build without GDAL too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/geojson_text.h"
#include "testing/tool_run.h"

namespace {

using tool_test::Lines;
using tool_test::Scratch;
using tool_test::WriteFile;

// Runs the tool through a shell on small GeoJSON inputs and checks which features join into one
// line when grouped by field values. One table holds the features, options and expected output;
// the loop writes a case's features to a file, runs the tool on it for WKT and again for GeoJSON,
// and compares the lines of the first run and the attributes of the second. The cases share one
// input name, so the file is rewritten before each pair of runs.
const std::string kTool = POLYJOIN_TOOL;

// The path is quoted so that a space in it survives the shell; the arguments are not, as the shell
// has to split them.
std::string Tool(const std::string& arguments) {
  return "'" + kTool + "' " + arguments;
}

using tool_test::Collection;
using tool_test::Feature;

struct GroupCase {
  const char* name;
  std::vector<Feature> features;
  std::string options;
  std::vector<std::string> wkt;         // the lines, in output order
  std::vector<std::string> properties;  // each line's attributes, after index and closed
};

TEST(GroupBy, GeoJsonFeatures) {
  // The two share the point (1, 0), so only the grouping keeps them apart.
  const std::vector<Feature> mainAndOak = {
      {R"("name":"Main","kind":"road","id":7)", "[0,0],[1,0]"},
      {R"("name":"Oak","kind":"road","id":8)", "[1,0],[2,0]"},
  };
  // The second feature also ends at (1, 0), so joining it to the first reverses it, which
  // --directed rules out.
  const std::vector<Feature> mainTwice = {
      {R"("name":"Main","kind":"road","id":7)", "[0,0],[1,0]"},
      {R"("name":"Main","kind":"bridge","id":8)", "[2,0],[1,0]"},
  };
  // In the keep-first case the feature listed first is the far half of the line, so id 8 shows
  // that first means input order, not order along the line. In the junction case three ends meet
  // at (1, 0), but only two are Main's, so Main is not split there.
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
      // The first comma or brace after closed ends its value. In "closed":false,"name":"Main"} it
      // is the comma, and what lies between it and the brace is the expected text; if it is the
      // brace itself, end equals at and the line has no further attributes.
      at = json.out.find_first_of(",}", at);
      const std::size_t end = json.out.find("},\"geometry\"", at);
      properties.push_back(end == at ? "" : json.out.substr(at + 1, end - at - 1));
      at = end;
    }
    EXPECT_EQ(properties, c.properties) << c.name << "\n" << json.out;
  }
}

}  // namespace
