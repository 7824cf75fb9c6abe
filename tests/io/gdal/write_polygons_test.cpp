// Polygons through GDAL's writers: Shapefile, GeoPackage and FlatGeobuf get
// one Polygon feature per polygon (a MultiPolygon per collection) with its
// holes, attributes, Z and CRS, read back through GDAL's own geometry; beside
// the lines left over, a layer of any geometry where the format has one.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "io/gdal/output.h"
#include "testing/polygon_drawing.h"

namespace {

namespace fs = std::filesystem;
using polygon_test::MakePolygonDrawing;
using polygon_test::PolygonShape;

struct Feature {
  std::string wkt;
  std::string name;
};

struct Layer {
  OGRwkbGeometryType type = wkbNone;
  bool crs = false;
  std::vector<Feature> features;
};

Layer Written(const std::string& driver, const std::string& extension, const PolygonShape& shape) {
  const fs::path folder =
      fs::temp_directory_path() / ("polyjoin-polygons-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string file = (folder / ("out." + extension)).string();
  polygon_test::PolygonDrawing drawing = MakePolygonDrawing(shape);
  drawing.table.crsCode = "EPSG:25832";
  io::GdalOutput output;
  output.driver = driver;
  output.path = file;
  output.layer = "polygons";
  io::WriteGdal(output, drawing.lines, drawing.table, drawing.attributes, file,
                drawing.polygonRings);
  Layer layer;
  {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(file.c_str(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset) << file;
    if (!dataset) return layer;
    OGRLayer* read = dataset->GetLayer(0);
    layer.type = read->GetGeomType();
    layer.crs = read->GetSpatialRef() != nullptr;
    OGRWktOptions options;
    options.variant = wkbVariantIso;
    options.format = OGRWktFormat::G;
    options.precision = 17;
    // Whole numbers as GDAL's G format writes them, without ".0".
    const std::regex whole(R"(\.0([ ,)]))");
    for (const auto& feature : *read) {
      const std::string wkt = feature->GetGeometryRef()->exportToWkt(options);
      layer.features.push_back(
          {std::regex_replace(wkt, whole, "$1"), feature->GetFieldAsString("name")});
    }
  }
  // FlatGeobuf orders its features by its spatial index.
  std::sort(layer.features.begin(), layer.features.end(),
            [](const Feature& a, const Feature& b) { return a.wkt > b.wkt; });
  fs::remove_all(folder);
  return layer;
}

struct FormatCase {
  const char* driver;
  const char* extension;
};

const FormatCase kFormats[] = {{"ESRI Shapefile", "shp"}, {"GPKG", "gpkg"}, {"FlatGeobuf", "fgb"}};

// A Shapefile's rings come back in its own order (shells clockwise); the
// others as written.
std::string Square(const std::string& driver) {
  return driver == "ESRI Shapefile" ? "((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))"
                                    : "((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))";
}

TEST(WriteGdalPolygons, EveryGisFormatWritesPolygonsWithHolesAttributesAndTheCrs) {
  for (const FormatCase& format : kFormats) {
    const Layer layer = Written(format.driver, format.extension, {});
    ASSERT_EQ(layer.features.size(), 2u) << format.driver;
    EXPECT_EQ(wkbFlatten(layer.type), wkbPolygon) << format.driver;
    EXPECT_TRUE(layer.crs) << format.driver;
    // Sorted by their text, the triangle comes first.
    EXPECT_EQ(layer.features[1].wkt, "POLYGON " + Square(format.driver)) << format.driver;
    EXPECT_EQ(layer.features[1].name, "a") << format.driver;
    EXPECT_EQ(layer.features[0].name, "b") << format.driver;
  }
}

TEST(WriteGdalPolygons, ACollectionIsAMultiPolygonAndZIsKept) {
  for (const FormatCase& format : kFormats) {
    const Layer collected = Written(format.driver, format.extension, {false, true});
    ASSERT_EQ(collected.features.size(), 1u) << format.driver;
    EXPECT_EQ(collected.features[0].wkt.substr(0, 17), "MULTIPOLYGON (((0") << format.driver;

    const Layer raised = Written(format.driver, format.extension, {true});
    ASSERT_EQ(raised.features.size(), 2u) << format.driver;
    EXPECT_EQ(raised.features[0].wkt.substr(0, 24), "POLYGON Z ((20.5 0 20.5,") << format.driver;
  }
}

// GeoPackage and FlatGeobuf hold polygons and lines in one layer of any
// geometry; a Shapefile cannot, which the request refuses before writing.
TEST(WriteGdalPolygons, TheLinesLeftOverShareALayerOfAnyGeometry) {
  for (const FormatCase& format : {kFormats[1], kFormats[2]}) {
    const Layer layer = Written(format.driver, format.extension, {false, false, true});
    ASSERT_EQ(layer.features.size(), 3u) << format.driver;
    EXPECT_EQ(layer.type, wkbUnknown) << format.driver;
    EXPECT_EQ(layer.features[2].wkt, "LINESTRING (10 10,20.5 10)") << format.driver;
    EXPECT_EQ(layer.features[2].name, "b") << format.driver;
  }
}

}  // namespace
