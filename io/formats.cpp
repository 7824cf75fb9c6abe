/*
 * One constexpr table holds what each format can do, and the functions answer from it. A name or a
 * path's extension becomes a Format, which indexes the table directly. Whether a format can be
 * read or written follows from its route and from whether the build has GDAL. The lists walk the
 * rows in table order and keep those this build serves, while the JSON gives every row.
 */
#include "io/formats.h"

#include <algorithm>
#include <array>

#include "io/table/attributes.h"

namespace io {
namespace {

// An array of length 0 lets formats without aliases go through the same loops as the others.
constexpr std::array<std::string_view, 0> kNoAliases{};
constexpr std::array<std::string_view, 1> kJsonAliases{"json"};
constexpr std::array<std::string_view, 1> kSeqAliases{"geojsons"};

using enum Route;

// clang-format off
constexpr std::array<FormatInfo, 11> kFormats = {{
    //  format              name        label               aliases       GDAL driver        read     write    multi  crs    z      m      stdout polys  mixed
    {Format::kText,       "txt",      "text",             kNoAliases,   "",                kNative, kNone,   false, false, false, false, false, false, false},
    {Format::kCsv,        "csv",      "CSV",              kNoAliases,   "",                kNative, kNative, false, false, true,  true,  true,  true,  true },
    {Format::kWkt,        "wkt",      "WKT",              kNoAliases,   "",                kNative, kNative, true,  false, true,  true,  true,  true,  true },
    {Format::kGeoJson,    "geojson",  "GeoJSON",          kJsonAliases, "",                kNative, kNative, true,  true,  true,  false, true,  true,  true },
    {Format::kGeoJsonSeq, "geojsonl", "GeoJSON sequence", kSeqAliases,  "GeoJSONSeq",      kNative, kNative, true,  false, true,  false, true,  true,  true },
    {Format::kDxf,        "dxf",      "DXF",              kNoAliases,   "DXF",             kNative, kNative, false, false, true,  false, true,  true,  true },
    {Format::kSvg,        "svg",      "SVG",              kNoAliases,   "",                kNone,   kNative, false, false, false, false, true,  true,  true },
    {Format::kShapefile,  "shp",      "Shapefile",        kNoAliases,   "ESRI Shapefile",  kGdal,   kGdal,   true,  true,  true,  true,  false, true,  false},
    {Format::kGeoPackage, "gpkg",     "GeoPackage",       kNoAliases,   "GPKG",            kGdal,   kGdal,   true,  true,  true,  true,  false, true,  true },
    {Format::kFlatGeobuf, "fgb",      "FlatGeobuf",       kNoAliases,   "FlatGeobuf",      kGdal,   kGdal,   true,  true,  true,  true,  false, true,  true },
    {Format::kGdal,       "gdal",     "GDAL dataset",     kNoAliases,   "",                kGdal,   kNone,   false, false, false, false, false, false, false},
}};
// clang-format on

constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    // Evaluated while compiling: a row out of place would otherwise make InfoOf return another
    // format's row without any error.
    if (static_cast<std::size_t>(kFormats[i].format) != i) return false;
  }
  return true;
}
static_assert(inEnumOrder(), "InfoOf indexes the table by the enum");

#ifdef POLYJOIN_HAVE_GDAL
constexpr bool kWithGdal = true;
#else
// Without GDAL its formats keep their rows and are still recognised by name; only `served` turns
// their routes down.
constexpr bool kWithGdal = false;
#endif

bool served(Route route) {
  return route == kNative || (route == kGdal && kWithGdal);
}

// The quotes belong to the result, which goes into the JSON as it stands; kNone becomes a bare
// null.
std::string_view routeName(Route route) {
  return route == kNative ? "\"native\"" : route == kGdal ? "\"gdal\"" : "null";
}

}  // namespace

std::span<const FormatInfo> Formats() {
  return kFormats;
}

// There is no range check, so `format` must be one of the enumerators that have a row.
const FormatInfo& InfoOf(Format format) {
  return kFormats[static_cast<std::size_t>(format)];
}

// A match says nothing about the build: `shp` is found without GDAL too, so a caller still has to
// ask CanRead or CanWrite.
std::optional<Format> FormatNamed(std::string_view name) {
  for (const FormatInfo& info : kFormats) {
    if (SameNameAsciiCaseAside(name, info.name)) return info.format;
    for (const std::string_view alias : info.aliases) {
      if (SameNameAsciiCaseAside(name, alias)) return info.format;
    }
  }
  return std::nullopt;
}

std::optional<Format> FormatOfPath(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory: `maps.v2/roads` has no extension, while
  // `maps.v2/roads.geojsons` gives `geojsons`, an alias of the GeoJSON sequence.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  return FormatNamed(path.substr(dot + 1));
}

std::string_view FormatName(Format format) {
  return InfoOf(format).name;
}

bool CanRead(Format format) {
  return served(InfoOf(format).read);
}
bool CanWrite(Format format) {
  return served(InfoOf(format).write);
}
// False in a build without GDAL even for a format routed there, so it tells what will happen, not
// what the table says.
bool ReadsThroughGdal(Format format) {
  return kWithGdal && InfoOf(format).read == kGdal;
}
bool WritesThroughGdal(Format format) {
  return kWithGdal && InfoOf(format).write == kGdal;
}
// Unlike the two functions above, this is the same in every build, and one direction through GDAL
// is enough.
bool IsGdalFormat(Format format) {
  return InfoOf(format).read == kGdal || InfoOf(format).write == kGdal;
}
// A driver name does not mean that the format goes through GDAL: DXF and the GeoJSON sequence have
// one, yet both their routes are native.
std::string_view GdalDriverOf(Format format) {
  return InfoOf(format).gdalDriver;
}

std::vector<std::string_view> FormatNames(bool reading, bool nativeOnly, bool aliases) {
  std::vector<std::string_view> names;
  for (const FormatInfo& info : kFormats) {
    const Route route = reading ? info.read : info.write;
    // `nativeOnly` drops GDAL formats even where they are served. Reading natively with aliases
    // gives txt, csv, wkt, geojson, json, geojsonl, geojsons and dxf.
    if (!served(route) || (nativeOnly && route != kNative)) continue;
    names.push_back(info.name);
    if (aliases) names.insert(names.end(), info.aliases.begin(), info.aliases.end());
  }
  return names;
}

std::string FormatList(bool reading, bool nativeOnly) {
  std::string list;
  for (const std::string_view name : FormatNames(reading, nativeOnly)) {
    // The comma goes before each name but the first, so an empty selection gives an empty string.
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

std::string MultiPartFormatList() {
  std::string list;
  for (const FormatInfo& info : kFormats) {
    // Only formats this build writes count: wkt, geojson and geojsonl, followed by shp, gpkg and
    // fgb with GDAL.
    if (!info.multiPart || !served(info.write)) continue;
    if (!list.empty()) list += ", ";
    list += info.name;
  }
  return list;
}

std::string PolygonFormatList(bool mixed) {
  std::string list;
  for (const FormatInfo& info : kFormats) {
    // The two columns differ in one row: shp takes polygons but is not mixed, so `mixed` leaves it
    // out.
    if (!(mixed ? info.mixed : info.polygons) || !served(info.write)) continue;
    if (!list.empty()) list += ", ";
    list += info.name;
  }
  return list;
}

// Strings are quoted without escaping, so the table's names, labels and aliases must stay free of
// quotes, backslashes and control characters.
std::string FormatTableJson() {
  std::string json = "[";
  const auto member = [&json](std::string_view name, std::string_view value) {
    // No value ends in an opening brace, so one at the end means that the object has just begun
    // and needs no comma.
    json += json.back() == '{' ? "\"" : ",\"";
    json += name;
    json += "\":";
    json += value;
  };
  const auto text = [](std::string_view value) { return "\"" + std::string(value) + "\""; };
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  for (const FormatInfo& info : kFormats) {
    // Size 1 is the lone opening bracket, before the first row; the aliases below use the same
    // test.
    if (json.size() > 1) json += ',';
    json += '{';
    member("name", text(info.name));
    member("label", text(info.label));
    std::string aliases = "[";
    for (const std::string_view alias : info.aliases) {
      aliases += (aliases.size() > 1 ? "," : "") + text(alias);
    }
    member("aliases", aliases + "]");
    // The route comes from the table, so shp says gdal even in a build that cannot read it.
    member("read", routeName(info.read));
    member("write", routeName(info.write));
    member("multiPart", flag(info.multiPart));
    member("crs", flag(info.crs));
    member("z", flag(info.z));
    member("m", flag(info.m));
    member("toStdout", flag(info.toStdout));
    member("polygons", flag(info.polygons));
    member("mixed", flag(info.mixed));
    json += '}';
  }
  json += ']';
  return json;
}

}  // namespace io
