// GDAL's record batches read through the WKB codec against the same features
// read through GDAL's own geometry: one GeoPackage, two layers of the same
// geometries, one with a date field, which keeps GDAL's columnar path away.
// The probe says which path each reading took.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/gdal/read.h"

namespace {

namespace fs = std::filesystem;

using Geometries = std::vector<std::unique_ptr<OGRGeometry>>;

Geometries FromWkt(const std::vector<std::string>& wkts) {
  Geometries geometries;
  for (const std::string& wkt : wkts) {
    OGRGeometry* geometry = nullptr;
    EXPECT_EQ(OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry), OGRERR_NONE)
        << wkt;
    geometries.emplace_back(geometry);
  }
  return geometries;
}

// A GeoPackage with layers "batched" and "dated" of these geometries.
std::string MakeGeoPackage(const Geometries& geometries, const std::string& file) {
  GDALAllRegister();
  // A non-finite vertex makes GDAL complain about the layer's extent; the
  // features are written all the same.
  struct Quiet {
    Quiet() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~Quiet() { CPLPopErrorHandler(); }
  } quiet;
  const fs::path path = fs::temp_directory_path() / file;
  fs::remove(path);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  for (const char* name : {"batched", "dated"}) {
    OGRLayer* layer = dataset->CreateLayer(name, nullptr, wkbUnknown, nullptr);
    OGRFieldDefn number("k", OFTInteger);
    layer->CreateField(&number);
    const bool dated = std::string(name) == "dated";
    if (dated) {
      OGRFieldDefn date("d", OFTDate);
      layer->CreateField(&date);
    }
    for (const auto& geometry : geometries) {
      const OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
      feature->SetField("k", 1);
      if (dated) feature->SetField("d", "2026-01-04");
      feature->SetGeometry(geometry.get());
      EXPECT_EQ(layer->CreateFeature(feature.get()), OGRERR_NONE);
    }
  }
  return path.string();
}

// The table as text: each segment with its feature, Z and M per end.
std::string Described(const io::ReadResult& read) {
  const io::SegmentTable& t = read.table;
  std::string text = std::string(t.hasZ ? "Z" : "") + (t.hasM ? "M" : "") + ";";
  const auto number = [](double v) {
    return std::isnan(v) ? std::string("nan") : std::to_string(v);
  };
  for (std::size_t s = 0; s < t.segments.size(); ++s) {
    text += std::to_string(t.feature[s]) + ":";
    for (int end = 0; end < 2; ++end) {
      const auto& p = t.segments[s].pts[end];
      text += " " + number(p.x) + " " + number(p.y);
      if (t.hasZ) text += " z" + number(t.z[2 * s + end]);
      if (t.hasM) text += " m" + number(t.m[2 * s + end]);
    }
    text += ";";
  }
  return text + " skipped " + read.skipped.summary();
}

// Reads `layer`; also how many geometries went through the codec.
std::pair<std::string, std::size_t> Read(const std::string& path, const char* layer,
                                         bool strict = false) {
  io::GdalReadOptions options;
  options.layers = {layer};
  options.strict = strict;
  const std::size_t before = io::detail::WkbGeometriesRead();
  try {
    const std::string text = Described(io::ReadGdalTable(path, "in.gpkg", options));
    return {text, io::detail::WkbGeometriesRead() - before};
  } catch (const io::InputError& error) {
    std::string message = error.what();
    message.replace(message.find(layer), std::string(layer).size(), "LAYER");
    return {message, io::detail::WkbGeometriesRead() - before};
  }
}

TEST(GdalWkb, BatchesReadAsGdalsGeometryDoes) {
  const std::vector<std::string> wkts = {
      "LINESTRING (0 0,1 0,1 1)",
      "LINESTRING Z (1 1 5,2 1 6)",
      "LINESTRING M (2 1 7,3 1 8)",
      "MULTILINESTRING ZM ((3 1 1 2,4 1 3 4),(9 9 0 0,8 8 1 1))",
      "GEOMETRYCOLLECTION (POINT (5 5),LINESTRING (4 1,5 1),POLYGON ((0 0,1 0,1 1,0 0)))",
      "MULTIPOINT ((1 2),(3 4))",
      "LINESTRING EMPTY",
      "GEOMETRYCOLLECTION (LINESTRING (5 1,6 1),CIRCULARSTRING (6 1,7 2,8 1))",
  };
  const std::string path = MakeGeoPackage(FromWkt(wkts), "polyjoin-gdal-wkb-test.gpkg");
  const auto [batched, throughCodec] = Read(path, "batched");
  const auto [dated, datedThroughCodec] = Read(path, "dated");
  EXPECT_EQ(batched, dated);
  EXPECT_NE(batched.find("skipped 3 POINT, 1 POLYGON"), std::string::npos) << batched;
  // All but the one with a curve, which GDAL strokes.
  EXPECT_EQ(throughCodec, wkts.size() - 1);
  EXPECT_EQ(datedThroughCodec, 0u);

  const auto [strictBatched, strictThroughCodec] = Read(path, "batched", true);
  EXPECT_EQ(strictBatched, Read(path, "dated", true).first);
  EXPECT_NE(strictBatched.find("POINT is not a line"), std::string::npos) << strictBatched;
  fs::remove(path);
}

TEST(GdalWkb, ANonFiniteVertexIsTheSameErrorBothWays) {
  Geometries geometries = FromWkt({"LINESTRING (0 0,1 0)"});
  auto line = std::make_unique<OGRLineString>();
  line->addPoint(1, 0, 1);
  line->addPoint(INFINITY, 0, 2);
  geometries.push_back(std::move(line));
  const std::string path = MakeGeoPackage(geometries, "polyjoin-gdal-wkb-nonfinite-test.gpkg");
  const auto [batched, throughCodec] = Read(path, "batched");
  EXPECT_EQ(batched, Read(path, "dated").first);
  EXPECT_NE(batched.find("vertex 1 is not a finite point"), std::string::npos) << batched;
  EXPECT_GE(throughCodec, 1u);
  fs::remove(path);
}

}  // namespace
