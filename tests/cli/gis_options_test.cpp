// The GIS options of the tool end to end: the CRS given and reprojected to,
// GDAL's attribute filter, GDAL's own options, local zip archives, and the
// messages a GIS user meets. Fixtures are made with ogr2ogr, and outputs read
// back with ogr2ogr and ogrinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/geojson_text.h"
#include "testing/tool_run.h"

namespace {

using tool_test::Collection;
using tool_test::Feature;
using tool_test::Lines;
using tool_test::ReadFile;
using tool_test::Scratch;
using tool_test::WriteFile;

// POLYJOIN_TOOL has to be defined by the build and to expand to something a string can be made
// from. Each run of the tool in these tests goes through this one path.
const std::string kTool = POLYJOIN_TOOL;

// The tool's path is quoted, so it may hold spaces but not a single quote. The arguments go to the
// shell as they are, so a caller quotes what the shell would split or expand, as in '+proj=utm
// +zone=32'. Fixtures are written to scratch.path() and then named bare here, which relies on the
// scratch's shell running in that directory.
std::string Tool(const std::string& arguments) {
  return "'" + kTool + "' " + arguments;
}

// Two Main pieces meeting end to end, an Oak apart, in UTM zone 32N.
const std::vector<Feature> kStreets = {
    {R"("name":"Main","lanes":2)", "[500000,5700000],[500010,5700000]"},
    {R"("name":"Main","lanes":4)", "[500010,5700000],[500020,5700010]"},
    {R"("name":"Oak","lanes":1)", "[600000,5800000],[600010,5800000]"},
};

// Every number of a text, in order.
std::vector<double> NumbersOf(const std::string& text) {
  std::vector<double> numbers;
  // Scans the text without knowing its format, so that gdaltransform's plain columns and the
  // tool's WKT can be compared as the same list. "LINESTRING (9.5 51)" gives 9.5 and 51.
  for (const char* at = text.c_str(); *at;) {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    // strtod skips leading blanks and also takes words such as "nan" and "inf", so a successful
    // conversion isn't enough: the character at the cursor must itself start a number. At a blank
    // before "51" the scan moves on one character and converts at the 5. The cast is needed
    // because isdigit is undefined for negative char values, which UTF-8 bytes can be.
    if (end != at && (std::isdigit(static_cast<unsigned char>(*at)) || *at == '-')) {
      numbers.push_back(value);
      at = end;
    } else {
      ++at;
    }
  }
  return numbers;
}

// Standard output and error of a run that must succeed.
struct Outcome {
  std::string arguments;
  // The start that standard output must have, but the whole of standard error: an empty err means
  // that the run may not warn at all.
  std::string out, err;
};

// The same coordinates are set up twice, in a GeoPackage that carries EPSG:25832 and in WKT that
// carries no CRS, so that both ways for the tool to learn the source CRS can be held against one
// result.
TEST(GisOptions, TheCrsGivenAndTheCrsReprojectedTo) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  // -a_srs only labels the coordinates and does not move them. Without it the UTM metres would be
  // taken for WGS 84 degrees, the default of GeoJSON.
  ASSERT_EQ(scratch.shell("ogr2ogr -a_srs EPSG:25832 streets.gpkg streets.geojson").status, 0);
  WriteFile(scratch.path() / "streets.wkt",
            "LINESTRING (500000 5700000, 500010 5700000)\n"
            "LINESTRING (500010 5700000, 500020 5700010)\n"
            "LINESTRING (600000 5800000, 600010 5800000)\n");
  WriteFile(scratch.path() / "high.wkt", "LINESTRING Z (0 0 100, 1 0 100)\n");

  // Reprojected as GDAL's own tools reproject the same points, from a native
  // input given its CRS and from a GeoPackage that has it.
  const auto expected = scratch.shell(
      "gdaltransform -s_srs EPSG:25832 -t_srs EPSG:4326 -output_xy",
      "500000 5700000\n500010 5700000\n500020 5700010\n600000 5800000\n600010 5800000\n");
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::vector<double> want = NumbersOf(expected.out);
  // Five points of two numbers each, as -output_xy leaves out Z. The fixture has six vertices, but
  // the Main pieces share 500010 5700000, so the tool's output matches in count only if it joined
  // them; unjoined it would give 12 numbers.
  ASSERT_EQ(want.size(), 10u) << expected.out;
  for (const std::string& arguments :
       {std::string("streets.wkt --crs EPSG:25832 --to-crs EPSG:4326 --to wkt"),
        std::string("streets.gpkg --to-crs EPSG:4326 --to wkt")}) {
    const auto run = scratch.shell(Tool(arguments));
    ASSERT_EQ(run.status, 0) << arguments << ": " << run.err;
    EXPECT_EQ(run.err, "") << arguments;
    const std::vector<double> got = NumbersOf(run.out);
    ASSERT_EQ(got.size(), want.size()) << arguments << "\n" << run.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // 1e-11 degrees is about a thousandth of a millimetre on the ground, room for rounding in
      // the last digits but not for a different transformation. The comparison is by position, so
      // the order of points matters too.
      EXPECT_NEAR(got[i], want[i], 1e-11) << arguments << ", number " << i;
    }
  }

  // The GeoJSON rows stop before the features, as only the head is of interest. Where "features"
  // follows straight after the type, the prefix also proves that no "crs" member was written. The
  // last row is a full line: 6378137 m of equatorial radius plus 100 is 6378237, and at 1 degree
  // east that is turned into x = 6378237 cos 1° and y = 6378237 sin 1°.
  const Outcome cases[] = {
      // GeoJSON names the CRS reprojected to, and none for WGS 84.
      {"streets.gpkg --to-crs EPSG:3857 --to geojson",
       R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3857"}},)",
       ""},
      {"streets.gpkg --to-crs EPSG:4326 --to geojson", R"({"type":"FeatureCollection","features")",
       ""},
      // A CRS given to a GIS input that had another says so.
      {"streets.gpkg --crs EPSG:25833 --to geojson",
       R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::25833"}},)",
       "polyjoin: warning: streets.gpkg: the CRS given (EPSG:25833) replaces the input's own "
       "(EPSG:25832)\n"},
      // The same one says nothing; a PROJ string is a CRS too.
      {"streets.gpkg --crs EPSG:25832 --to geojson",
       R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::25832"}},)",
       ""},
      {"streets.wkt --crs '+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs' --to-crs "
       "EPSG:4326 --to geojson",
       R"({"type":"FeatureCollection","features")", ""},
      // Z goes through the transformation: 100 m above the equator at 0 and 1
      // degrees east is 100 m further from the earth's centre.
      {"high.wkt --crs EPSG:4979 --to-crs EPSG:4978",
       "LINESTRING Z (6378237 0 0, 6377265.563611216 111315.58447731988 0)\n", ""},
  };
  for (const Outcome& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, 0) << c.arguments << ": " << run.err;
    // rfind from position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << c.arguments << "\n" << run.out;
    EXPECT_EQ(run.err, c.err) << c.arguments;
  }

  // A GIS output gets the CRS reprojected to, and the CRS given.
  for (const auto& [arguments, id] :
       {std::pair{"streets.gpkg --to-crs EPSG:3857 -o web.gpkg", "ID[\"EPSG\",3857]"},
        std::pair{"streets.wkt --crs EPSG:25832 -o given.fgb", "ID[\"EPSG\",25832]"}}) {
    ASSERT_EQ(scratch.shell(Tool(arguments)).status, 0) << arguments;
    // The output's name is everything after "-o ", so -o must stay the last option in these rows.
    const std::string file = std::string(arguments).substr(std::string(arguments).find("-o ") + 3);
    // ogrinfo prints the layer's CRS as WKT, in which the EPSG code stands as an ID entry. Reading
    // it back from the file shows that it was stored, not merely accepted by the tool.
    EXPECT_NE(scratch.shell("ogrinfo -so -al " + file).out.find(id), std::string::npos)
        << arguments;
  }
}

// One run that must fail. The name only labels a failed check. In these tests status 2 goes with
// refused options and inputs, and 1 with the output table that cannot be made.
struct ErrorCase {
  const char* name;
  std::string arguments;
  std::string message;  // the start of standard error
  int status;
};

// Checks go on after a failure, so one wrong message does not hide the others. A message that ends
// in a newline fixes that whole line, while one that stops earlier leaves the rest open, such as a
// reason worded by GDAL. Standard output must stay empty, so that a failed run never looks like a
// partial result in a pipe.
void ExpectErrors(const Scratch& scratch, const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

TEST(GisOptions, WrongCrsOptionsAreClearErrors) {
  Scratch scratch;
  WriteFile(scratch.path() / "a.wkt", "LINESTRING (0 0, 1 1)\n");
  // An orthographic view centred on 0 0 shows one half of the globe, and 180 0 is the point
  // exactly opposite. So vertex 0 can be projected and vertex 1 cannot, which also shows that the
  // message counts from 0.
  WriteFile(scratch.path() / "far.wkt", "LINESTRING (0 0, 180 0)\n");
  ExpectErrors(scratch,
               {
                   {"no CRS to reproject from", "a.wkt --to-crs EPSG:4326",
                    "polyjoin: a.wkt: the input has no CRS to reproject from; give its CRS with "
                    "--crs\n",
                    2},
                   {"a CRS GDAL does not know", "a.wkt --crs EPSG:999999",
                    "polyjoin: crs: GDAL cannot read 'EPSG:999999' as a CRS", 2},
                   {"a CRS to reproject to that GDAL does not know",
                    "a.wkt --crs EPSG:4326 --to-crs nowhere",
                    "polyjoin: to-crs: GDAL cannot read 'nowhere' as a CRS", 2},
                   {"a point the transformation cannot take",
                    "far.wkt --crs EPSG:4326 --to-crs '+proj=ortho +lat_0=0 +lon_0=0'",
                    "polyjoin: far.wkt: polyline 0, vertex 1 (180 0) cannot be reprojected to "
                    "'+proj=ortho +lat_0=0 +lon_0=0'",
                    2},
               });
}

TEST(GisOptions, WhereFiltersAGisInputThroughGdal) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  // A GeoPackage is read in record batches, a Shapefile feature by feature.
  for (const char* file : {"streets.gpkg", "streets.shp"}) {
    // ogr2ogr takes the output first and the input second, and chooses the format by the output's
    // extension.
    ASSERT_EQ(scratch.shell(std::string("ogr2ogr ") + file + " streets.geojson").status, 0);
    // Each filter leaves a different result: the first keeps Oak alone, "lanes > 1" keeps both
    // Main pieces (2 and 4), which then join, and "lanes = 4" keeps one piece that has nothing to
    // join. The expressions contain single quotes, so the command puts them in double quotes.
    for (const auto& [where, lines] :
         {std::pair{"name = 'Oak'", "LINESTRING (600000 5800000, 600010 5800000)\n"},
          std::pair{"lanes > 1", "LINESTRING (500000 5700000, 500010 5700000, 500020 5700010)\n"},
          std::pair{"lanes = 4", "LINESTRING (500010 5700000, 500020 5700010)\n"}}) {
      // The filter's field need not be one the output carries.
      const auto run =
          scratch.shell(Tool(std::string(file) + " --where \"" + where + "\" --group-by name"));
      EXPECT_EQ(run.status, 0) << file << ", " << where << ": " << run.err;
      EXPECT_EQ(run.out, lines) << file << ", " << where;
    }
  }
  WriteFile(scratch.path() / "a.wkt", "LINESTRING (0 0, 1 1)\n");
  // The GeoPackage row stops before the reason, which is looked for separately below. The native
  // input is refused outright, since ignoring the filter would give unfiltered lines with no sign
  // of it.
  ExpectErrors(scratch,
               {
                   {"a field the GeoPackage lacks", "streets.gpkg --where 'colour = 1'",
                    "polyjoin: streets.gpkg: layer 'streets': --where 'colour = 1': ", 2},
                   {"a field the Shapefile lacks", "streets.shp --where 'colour = 1'",
                    "polyjoin: streets.shp: layer 'streets': --where 'colour = 1': \"colour\" not "
                    "recognised as an available field.\n",
                    2},
                   {"not an expression", "streets.shp --where 'name ='",
                    "polyjoin: streets.shp: layer 'streets': --where 'name =': ", 2},
                   {"a native input", "a.wkt --where 'x = 1'",
                    "polyjoin: where is GDAL's attribute filter, for an input read through GDAL; "
                    "wkt is read by polyjoin itself",
                    2},
               });
  // GeoPackage's reason is kept, and nothing comes from GDAL's threads.
  const auto run = scratch.shell(Tool("streets.gpkg --where 'colour = 1'"));
  EXPECT_NE(run.err.find("no such column: colour"), std::string::npos) << run.err;
  // GDAL's default handler prints its errors as "ERROR n: ...", so this word would show that one
  // got past the tool's own message.
  EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
}

TEST(GisOptions, GdalsOwnOptionsReachGdalAndOutweighTheTools) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  // A field named as a GeoPackage's geometry column, and non-ASCII text.
  WriteFile(scratch.path() / "geom.geojson", Collection({{R"("geom":"Straße")", "[0,0],[1,0]"}}));
  WriteFile(scratch.path() / "wkt.csv", "id,geom\n1,\"LINESTRING (0 0, 1 1)\"\n");
  // The query is put in double quotes for the shell, so it may use single quotes but no double
  // ones. The status is not looked at: a failed query shows as an answer without the expected
  // text. -ro keeps the look from changing the file.
  const auto sql = [&](const std::string& file, const std::string& query) {
    return scratch.shell("ogrinfo -ro -q -sql \"" + query + "\" " + file).out;
  };
  struct OptionCase {
    const char* name;
    std::string arguments;
    // Not always the file named by -o: a Shapefile keeps its attribute text in the .dbf beside it.
    std::string file;      // the output to look into
    std::string query;     // its answer, of ogrinfo or SQL
    std::string expected;  // found in the answer
  };
  // A GeoPackage keeps its spatial index in tables named rtree_..., so a count of 0 means there is
  // none. Version 1.2 is stored as 10200. In Latin-1 ß is the single byte DF, where UTF-8 has two;
  // the literal is split after \xdf because the e that follows would be read as another hex digit.
  const OptionCase cases[] = {
      {"a geometry column named by the user",
       "streets.geojson --layer-option GEOMETRY_NAME=shape "
       "-o named.gpkg",
       "named.gpkg", "", "Geometry Column = shape"},
      {"a field named as the geometry column keeps its name", "geom.geojson --keep first -o g.gpkg",
       "g.gpkg", "", "Geometry Column = geom_\ngeom: String"},
      {"no spatial index", "streets.geojson --layer-option SPATIAL_INDEX=NO -o bare.gpkg",
       "bare.gpkg", "SELECT count(*) AS tables FROM sqlite_master WHERE name LIKE 'rtree%'",
       "tables (Integer) = 0"},
      {"a dataset option", "streets.geojson --dataset-option VERSION=1.2 -o v12.gpkg", "v12.gpkg",
       "PRAGMA user_version", "user_version (Integer) = 10200"},
      {"the user's encoding outweighs the tool's UTF-8",
       "geom.geojson --keep first --layer-option ENCODING=LATIN1 -o latin.shp", "latin.dbf", "",
       "Stra\xdf"
       "e"},
  };
  for (const OptionCase& c : cases) {
    const auto run = scratch.shell(Tool(c.arguments));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    // The .dbf is read as raw bytes because ogrinfo would convert its text to UTF-8 and hide which
    // encoding was written. An empty query means the layer summary.
    const std::string answer = c.file.ends_with(".dbf") ? ReadFile(scratch.path() / c.file)
                               : c.query.empty() ? scratch.shell("ogrinfo -so -al " + c.file).out
                                                 : sql(c.file, c.query);
    EXPECT_NE(answer.find(c.expected), std::string::npos) << c.name << "\n" << answer;
  }
  // An open option: a CSV's geometry column of another name than WKT.
  const auto csv =
      scratch.shell(Tool("--from gdal wkt.csv --open-option GEOM_POSSIBLE_NAMES=geom"));
  EXPECT_EQ(csv.status, 0) << csv.err;
  // The line can only come out if the option reached the CSV driver; otherwise geom would be an
  // ordinary text column.
  EXPECT_EQ(csv.out, "LINESTRING (0 0, 1 1)\n");

  WriteFile(scratch.path() / "a.wkt", "LINESTRING (0 0, 1 1)\n");
  // "=1" does have its '=' but an empty key, so it is refused like the option without one. The two
  // rows for native formats show that an option which could have no effect is an error and is not
  // dropped silently. In all four the usage follows the message.
  ExpectErrors(
      scratch,
      {
          {"no '='", "streets.geojson -o x.gpkg --layer-option SPATIAL_INDEX",
           "polyjoin: layer-option must be KEY=VALUE, not 'SPATIAL_INDEX'\nusage: polyjoin", 2},
          {"no key", "streets.geojson -o x.gpkg --dataset-option =1",
           "polyjoin: dataset-option must be KEY=VALUE, not '=1'\nusage: polyjoin", 2},
          {"an open option for a native input", "a.wkt --open-option X=1",
           "polyjoin: open-option is for an input read through GDAL; wkt is read by polyjoin "
           "itself\nusage: polyjoin",
           2},
          {"a layer option for a native output", "a.wkt --layer-option X=1 --to geojson",
           "polyjoin: layer-option is for an output written through GDAL (shp, gpkg, fgb); "
           "geojson is written by polyjoin itself\nusage: polyjoin",
           2},
      });
}

TEST(GisOptions, ALocalZipArchiveIsReadWithoutIndirection) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson", Collection(kStreets));
  // Zipped by Python's zipfile, which every test machine has.
  ASSERT_EQ(scratch
                .shell("mkdir shp && ogr2ogr shp/streets.shp streets.geojson && cd shp && "
                       "/usr/bin/python3 -m zipfile -c ../streets.zip streets.* && cd .. && "
                       "mkdir deep && cp streets.zip deep/STREETS.ZIP")
                .status,
            0);
  // A VRT holds no data but names another source, here a file outside both the archive and the
  // scratch directory.
  WriteFile(scratch.path() / "elsewhere.vrt",
            "<OGRVRTDataSource><OGRVRTLayer name=\"s\"><SrcDataSource>/etc/passwd"
            "</SrcDataSource></OGRVRTLayer></OGRVRTDataSource>\n");
  ASSERT_EQ(scratch.shell("/usr/bin/python3 -m zipfile -c vrt.zip elsewhere.vrt").status, 0);
  const std::string joined =
      "LINESTRING (500000 5700000, 500010 5700000, 500020 5700010)\n"
      "LINESTRING (600000 5800000, 600010 5800000)\n";
  // The same archive by bare name, with its extension in capitals, with GDAL's prefix, by the
  // member inside it, and by the scratch's full path. If that path is absolute, the last begins
  // with "/vsizip//", just as the refused network path below does, so the double slash alone must
  // not decide.
  for (const std::string& path :
       {std::string("streets.zip"), std::string("deep/STREETS.ZIP"),
        std::string("/vsizip/streets.zip"), std::string("/vsizip/streets.zip/streets.shp"),
        "/vsizip/" + (scratch.path() / "deep/STREETS.ZIP").string() + "/streets.shp"}) {
    const auto run = scratch.shell(Tool(path + " --group-by name"));
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
    EXPECT_EQ(run.out, joined) << path;
  }
  // Standard input has no file name to tell the format by, so --from gdal says who reads it.
  const auto piped = scratch.shell(Tool("--from gdal - --group-by name"),
                                   ReadFile(scratch.path() / "streets.zip"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, joined) << "standard input";
  // The first two are refused for the form of their path, so nothing has to listen on port 9 and
  // inner.zip need not exist. The third is a plain path into a local archive and is refused for
  // the driver that its content calls for.
  ExpectErrors(
      scratch,
      {
          {"a zip on the network", "/vsizip//vsicurl/http://localhost:9/streets.zip",
           "polyjoin: /vsizip//vsicurl/http://localhost:9/streets.zip: GDAL would take this for "
           "a virtual file system, a URL or a connection, which is read only with "
           "--gdal-indirection",
           2},
          {"a zip in a zip is no local file", "/vsizip//vsizip/streets.zip/inner.zip",
           "polyjoin: /vsizip//vsizip/streets.zip/inner.zip: GDAL would take this", 2},
          {"a VRT in a zip points elsewhere all the same", "/vsizip/vrt.zip/elsewhere.vrt",
           "polyjoin: /vsizip/vrt.zip/elsewhere.vrt: a dataset of GDAL's OGR_VRT driver", 2},
      });
}

TEST(GisOptions, MessagesSayWhatHappenedInTheUsersWords) {
  Scratch scratch;
  WriteFile(scratch.path() / "streets.geojson",
            Collection({{R"("straße":"Hauptstraße")", "[0,0],[1,0]"}}));
  // -nln gives the layer its non-ASCII name, which the error about a missing layer has to list
  // unchanged.
  ASSERT_EQ(scratch.shell("ogr2ogr -nln Straßen streets.gpkg streets.geojson").status, 0);
  // More columns than SQLite takes in a table.
  std::string wide;
  // Builds "f0":1,"f1":1 and so on, with a comma before each entry but the first. SQLite's default
  // limit is 2000 columns, so 2100 is safely above it.
  for (int i = 0; i < 2100; ++i) wide += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":1";
  WriteFile(scratch.path() / "wide.geojson", Collection({{wide, "[0,0],[1,0]"}}));

  // A GeoPackage on standard input: read, and without a warning of its name.
  const auto piped =
      scratch.shell(Tool("--from gpkg -"), ReadFile(scratch.path() / "streets.gpkg"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "LINESTRING (0 0, 1 0)\n");
  EXPECT_EQ(piped.err, "");

  // The last message is checked only up to the opening bracket of the SQL statement, as the list
  // of columns comes next. It is the case with status 1: the input and options are accepted, and
  // writing fails.
  ExpectErrors(
      scratch,
      {
          {"UTF-8 names are text", "streets.gpkg --layer Wege",
           "polyjoin: streets.gpkg: no layer 'Wege'; its layers are 'Straßen'\n", 2},
          {"UTF-8 field names too", "streets.gpkg --group-by name",
           "polyjoin: --group-by: no field 'name' in the input; its fields are 'straße'\n", 2},
          {"a table SQLite refuses is named with its reason",
           "wide.geojson --keep first -o wide.gpkg",
           "polyjoin: wide.gpkg: layer 'wide': GDAL cannot make its table: "
           "sqlite3_exec(CREATE TABLE \"wide\" (",
           1},
      });
  const auto wideRun = scratch.shell(Tool("wide.geojson --keep first -o wide.gpkg"));
  EXPECT_TRUE(wideRun.err.ends_with("failed: too many columns on wide\n")) << wideRun.err;
  // The names f0 to f2099 alone take more than 9000 characters, so under 400 means that the
  // statement was cut. With the checks on the start and the end, this shows that the cut is in the
  // middle and SQLite's reason survives.
  EXPECT_LT(wideRun.err.size(), 400u) << wideRun.err;
}

}  // namespace
