// The file formats of the polyjoin tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace io {

// The GIS formats after kSvg are read and written through GDAL, in a build
// with it; kGdal is any vector dataset GDAL opens, to read.
enum class Format {
  kText,
  kCsv,
  kWkt,
  kGeoJson,
  kDxf,
  kSvg,
  kShapefile,
  kGeoPackage,
  kFlatGeobuf,
  kGeoJsonSeq,
  kGdal
};

// The format named `name` ("txt", "csv", "wkt", "geojson", "dxf", "svg",
// "shp", "gpkg", "fgb", "geojsonl", "gdal").
std::optional<Format> FormatNamed(std::string_view name);
// The format of a file by its extension (".json" reads as GeoJSON).
std::optional<Format> FormatOfPath(std::string_view path);
std::string_view FormatName(Format format);
// The formats this build reads (or writes) as "txt, csv, ...", by their main
// names, for help texts and messages; `withGis` false leaves out those that
// go through GDAL.
std::string FormatList(bool reading, bool withGis = true);
// The same formats as names, in that order.
std::vector<std::string_view> FormatNames(bool reading, bool withGis = true);
bool CanRead(Format format);   // every format but SVG, the GIS ones with GDAL (GeoJSON
                               // sequences always)
bool CanWrite(Format format);  // every format but plain text and kGdal, the GIS ones with GDAL
                               // (GeoJSON sequences always)
bool IsGdalFormat(Format format);
// Whether this build reads `format` through GDAL: the GIS formats but GeoJSON
// sequences (which the tool's GeoJSON reader reads).
bool ReadsThroughGdal(Format format);
// Whether this build writes `format` through GDAL: the GIS formats but GeoJSON
// sequences, which the tool writes itself (exact numbers, any mix of 2-D and
// 3-D lines).
bool WritesThroughGdal(Format format);
// GDAL's short name of the driver that reads `format`, "" for the others.
std::string_view GdalDriverOf(Format format);

}  // namespace io
