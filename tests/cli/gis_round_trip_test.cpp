// Every GIS format in and out through the tool, against ogr2ogr on the same
// file: the CRS (an EPSG code, a compound one, none), every field type with a
// non-ASCII name and value and NULLs, and the lines, as a GIS user would
// compare the two. Where the tool converts a value on purpose (the table of
// the README's GIS section), the case says so and that field is left out of
// the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace {

using tool_test::Lines;
using tool_test::Scratch;
using tool_test::WriteFile;

const std::string kTool = POLYJOIN_TOOL;

struct Format {
  const char* extension;
  const char* driver;
};
const Format kFormats[] = {
    {"shp", "'ESRI Shapefile'"}, {"gpkg", "GPKG"}, {"fgb", "FlatGeobuf"}, {"geojson", "GeoJSON"}};

// What ogrinfo -al says of a dataset's one layer.
struct Report {
  std::vector<std::string> crsIds;           // ID["EPSG",n] of the layer's CRS, in order
  std::map<std::string, std::string> types;  // field: its type ("Integer(Boolean)")
  std::vector<std::map<std::string, std::string>> features;  // field (and "") : value, geometry
};

Report ReportOf(const Scratch& scratch, const std::string& file) {
  const auto run = scratch.shell("ogrinfo -ro -al " + file);
  EXPECT_EQ(run.status, 0) << file << ": " << run.err;
  Report report;
  bool inCrs = false, inSchema = false;
  for (const std::string& line : Lines(run.out)) {
    if (line.starts_with("Layer SRS WKT:")) inCrs = true;
    // The fields follow the CRS.
    if (inCrs && (line.starts_with("Data axis to CRS axis mapping") || line == "(unknown)")) {
      inCrs = false;
      inSchema = true;
      continue;
    }
    if (inCrs) {
      for (auto at = line.find("ID[\"EPSG\","); at != std::string::npos;
           at = line.find("ID[\"EPSG\",", at + 1)) {
        report.crsIds.push_back(line.substr(at, line.find(']', at) - at + 1));
      }
    }
    if (line.starts_with("OGRFeature(")) {
      inSchema = false;
      report.features.emplace_back();
      continue;
    }
    if (inSchema && line.find(" = ") == std::string::npos) {  // not "FID Column = fid"
      const auto colon = line.find(": ");
      const auto space = line.find(' ', colon + 2);
      if (colon != std::string::npos) {
        report.types[line.substr(0, colon)] = line.substr(colon + 2, space - colon - 2);
      }
    }
    if (!report.features.empty() && line.starts_with("  ")) {
      const auto paren = line.find(" (");
      const auto equals = line.find(") = ");
      if (paren != std::string::npos && equals != std::string::npos && line.find('(') > paren) {
        report.features.back()[line.substr(2, paren - 2)] = line.substr(equals + 4);
      } else {
        report.features.back()[""] = line.substr(2);  // the geometry
      }
    }
  }
  return report;
}

// A value the tool gives another form on purpose, as the README says.
struct Conversion {
  const char* why;
  const char* in;   // the input's extension, or "*"
  const char* out;  // the output's
  std::set<std::string> fields;
};
const Conversion kConversions[] = {
    {"a Shapefile has no time of day: a date-time is its ISO 8601 text", "*", "shp", {"dt"}},
    {"a FlatGeobuf's dates are date-times, text in a Shapefile", "fgb", "shp", {"d"}},
    {"the tool reads GeoJSON itself: dates and times are text", "geojson", "*", {"d", "dt", "t"}},
    {"GeoJSON's binary is base64 text, which GDAL reads back as text", "*", "geojson", {"bin"}},
};

bool Converted(const std::string& in, const std::string& out, const std::string& field) {
  return std::any_of(std::begin(kConversions), std::end(kConversions), [&](const Conversion& c) {
    return (c.in == std::string("*") || c.in == in) &&
           (c.out == std::string("*") || c.out == out) && c.fields.contains(field);
  });
}

// The features as comparable text: each the geometry and the values of
// `fields`, sorted (FlatGeobuf orders them by its index).
std::vector<std::string> RowsOf(const Report& report, const std::vector<std::string>& fields) {
  std::vector<std::string> rows;
  for (const auto& feature : report.features) {
    std::string row = feature.count("") ? feature.at("") : "(no geometry)";
    for (const std::string& field : fields) {
      // A field left unset is NULL too (ogr2ogr leaves a FlatGeobuf's NULLs
      // out of GeoJSON, the tool writes null).
      row += " | " + field + "=" + (feature.count(field) ? feature.at(field) : "(null)");
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct CrsCase {
  const char* name;
  const char* srs;  // ogr2ogr's -a_srs, or none
};

TEST(GisRoundTrip, EveryFormatInAndOutAsOgr2ogrGivesIt) {
  Scratch scratch;
  if (scratch.shell("ogr2ogr --version").status != 0) GTEST_SKIP() << "no ogr2ogr";
  // Two lines apart, the second with every field NULL; a non-ASCII field
  // name and text; the binary field added by SQL, which GeoJSON cannot say.
  WriteFile(scratch.path() / "base.geojson",
            R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":7,"big":5000000000,"r":2.5,"name":"Straße","ok":true,"d":"2021-02-28","t":"13:45:30","dt":"2023-05-17T13:45:30Z","straße_nr":"12a"},"geometry":{"type":"LineString","coordinates":[[500000,5700000],[500010,5700000]]}},
{"type":"Feature","properties":{"n":null,"big":null,"r":null,"name":null,"ok":null,"d":null,"t":null,"dt":null,"straße_nr":null},"geometry":{"type":"LineString","coordinates":[[500100,5700100],[500110,5700110]]}}
]})");
  const CrsCase crsCases[] = {
      {"an EPSG code", "EPSG:25832"}, {"a compound CRS", "EPSG:25832+7837"}, {"no CRS", ""}};
  for (const CrsCase& crs : crsCases) {
    const std::string srs = *crs.srs ? std::string(" -a_srs ") + crs.srs : "";
    ASSERT_EQ(scratch
                  .shell("rm -rf typed.gpkg && ogr2ogr -nln roads typed.gpkg base.geojson" + srs +
                         " -dialect SQLite -sql \"SELECT *, CASE WHEN n IS NULL THEN NULL ELSE "
                         "CAST(X'DEADBEEF' AS BLOB) END AS bin FROM base\"")
                  .status,
              0)
        << crs.name;
    for (const Format& in : kFormats) {
      const std::string input = std::string("in.") + in.extension;
      ASSERT_EQ(scratch
                    .shell("rm -rf in.* && ogr2ogr -f " + std::string(in.driver) + " " + input +
                           " typed.gpkg 2>/dev/null")
                    .status,
                0)
          << crs.name << ", " << in.extension;
      for (const Format& out : kFormats) {
        const std::string where =
            std::string(crs.name) + ", " + in.extension + " to " + out.extension;
        const std::string tool = std::string("tool.") + out.extension;
        const std::string reference = std::string("ogr2ogr.") + out.extension;
        scratch.shell("rm -rf tool.* ogr2ogr.*");
        const auto run = scratch.shell("'" + kTool + "' " + input + " --keep first -o " + tool);
        ASSERT_EQ(run.status, 0) << where << ": " << run.err;
        ASSERT_EQ(scratch
                      .shell("ogr2ogr -f " + std::string(out.driver) + " " + reference + " " +
                             input + " 2>/dev/null")
                      .status,
                  0)
            << where;
        const Report made = ReportOf(scratch, tool), expected = ReportOf(scratch, reference);
        EXPECT_EQ(made.crsIds, expected.crsIds) << where;
        // Every field ogr2ogr writes, of the same type (widths aside), with
        // the same values; the tool's own (index, closed) and those ogr2ogr
        // leaves out (a Shapefile's time, binary) are beside the point.
        std::vector<std::string> compared;
        for (const auto& [field, type] : expected.types) {
          if (Converted(in.extension, out.extension, field)) continue;
          compared.push_back(field);
          ASSERT_TRUE(made.types.count(field)) << where << ": no field " << field;
          EXPECT_EQ(made.types.at(field), type) << where << ": field " << field;
        }
        EXPECT_GE(compared.size(), 6u) << where;
        EXPECT_EQ(RowsOf(made, compared), RowsOf(expected, compared)) << where;
      }
    }
  }
}

}  // namespace
