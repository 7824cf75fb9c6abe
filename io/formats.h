// The file formats of polyjoin: one table of every format, its names and
// extensions, whether it is read and written natively or through GDAL, and
// what it can hold. Every front end's lists (the tool's help and man page,
// Python's READ_FORMATS and WRITE_FORMATS, Dask, the JavaScript API, its
// TypeScript types and the page) come from this table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace io {

enum class Format {
  kText,
  kCsv,
  kWkt,
  kGeoJson,
  kGeoJsonSeq,
  kDxf,
  kSvg,
  kShapefile,
  kGeoPackage,
  kFlatGeobuf,
  kGdal  // any vector dataset GDAL opens, to read
};

// Who reads or writes a format: nobody, the tool's own code (in every build,
// the WebAssembly package's and the Python module's too), or GDAL (in a build
// with it).
enum class Route { kNone, kNative, kGdal };

struct FormatInfo {
  Format format;
  std::string_view name;                      // the main name, as listed
  std::string_view label;                     // what people call it, for menus
  std::span<const std::string_view> aliases;  // other names, also extensions
  std::string_view gdalDriver;                // GDAL's short name, where GDAL has one
  Route read;
  Route write;
  bool multiPart;  // writes a multi-part line (--collect)
  bool crs;        // writes the CRS
  bool z;          // writes Z
  bool m;          // writes M
  bool toStdout;   // can be written to standard output
  bool polygons;   // writes polygons (--polygons)
  bool mixed;      // writes polygons and lines side by side (--keep-lines)
};

// Every format, in the order lists show them.
std::span<const FormatInfo> Formats();
const FormatInfo& InfoOf(Format format);

// The format named `name` or one of its aliases, ASCII case aside ("txt",
// "json", "geojsons", ...).
std::optional<Format> FormatNamed(std::string_view name);
// The format of a file by its extension (".json" reads as GeoJSON).
std::optional<Format> FormatOfPath(std::string_view path);
std::string_view FormatName(Format format);

// Whether this build reads (writes) the format: natively always, through
// GDAL only in a build with it.
bool CanRead(Format format);
bool CanWrite(Format format);
bool ReadsThroughGdal(Format format);
bool WritesThroughGdal(Format format);
// Whether the format is one of GDAL's in every build (its reading or writing
// goes through GDAL), for messages that say a build lacks GDAL.
bool IsGdalFormat(Format format);
// GDAL's short name of the driver of `format`, "" for the others.
std::string_view GdalDriverOf(Format format);

// The formats this build reads (or writes), by their main names in the
// table's order; `nativeOnly` leaves out those that go through GDAL (the
// WebAssembly package's and the Python module's lists). With `aliases`, each
// name is followed by its aliases: every name a caller may give.
std::vector<std::string_view> FormatNames(bool reading, bool nativeOnly = false,
                                          bool aliases = false);
// The same as "txt, csv, ..." for help texts and messages.
std::string FormatList(bool reading, bool nativeOnly = false);
// The formats this build writes whose lines may have several parts, as
// "wkt, geojson, ..." (native and GDAL's alike where this build has GDAL).
std::string MultiPartFormatList();
// The same for the formats that write polygons, or with `mixed` polygons and
// lines in one output.
std::string PolygonFormatList(bool mixed = false);

// The table as JSON, for the front ends that are not C++ (the JavaScript API
// and the page): [{"name":..., "label":..., "aliases":[...], "read":"native"|"gdal"|null,
// "write":..., "multiPart":..., "crs":..., "z":..., "m":..., "toStdout":..., "polygons":...,
// "mixed":...}].
std::string FormatTableJson();

}  // namespace io
