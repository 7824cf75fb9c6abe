/*
 * Maps names and file extensions to formats and says what this build can do with each. One table
 * serves both the lookups and the lists of names, and the lists are filtered by the same
 * predicates that callers ask. Those predicates rest on the order of the Format enum and on
 * whether the build has GDAL.
 */
#include "io/formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace io {
namespace {

// Names must be in lower case, as FormatNamed lowers what it looks up. A format's first row is its
// main name, and its second must follow directly, because FormatNames compares a row with the one
// before it.
constexpr std::array<std::pair<std::string_view, Format>, 13> kNames = {{
    {"txt", Format::kText},
    {"csv", Format::kCsv},
    {"wkt", Format::kWkt},
    {"geojson", Format::kGeoJson},
    {"json", Format::kGeoJson},
    {"dxf", Format::kDxf},
    {"svg", Format::kSvg},
    {"shp", Format::kShapefile},
    {"gpkg", Format::kGeoPackage},
    {"fgb", Format::kFlatGeobuf},
    {"geojsonl", Format::kGeoJsonSeq},
    {"geojsons", Format::kGeoJsonSeq},
    {"gdal", Format::kGdal},
}};

#ifdef POLYJOIN_HAVE_GDAL
// The functions below test this constant instead of the macro, so their code is compiled in both
// builds.
constexpr bool kWithGdal = true;
#else
constexpr bool kWithGdal = false;
#endif

}  // namespace

std::optional<Format> FormatNamed(std::string_view name) {
  std::string lower(name);
  // Through unsigned char, since std::tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [text, format] : kNames) {
    if (lower == text) return format;
  }
  return std::nullopt;
}

std::optional<Format> FormatOfPath(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory: "maps.dxf/lines" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  return FormatNamed(path.substr(dot + 1));
}

std::string_view FormatName(Format format) {
  for (const auto& [text, known] : kNames) {
    // The first match wins, so kGeoJson is "geojson" and not "json".
    if (known == format) return text;
  }
  return "?";
}

std::vector<std::string_view> FormatNames(bool reading, bool withGis) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto& [text, format] = kNames[i];
    // A second name of a format ("json", "geojsons") is not listed.
    const bool alias = i > 0 && kNames[i - 1].second == format;
    if (alias || (reading ? !CanRead(format) : !CanWrite(format))) continue;
    if (!withGis && IsGdalFormat(format)) continue;
    names.push_back(text);
  }
  return names;
}

std::string FormatList(bool reading, bool withGis) {
  std::string list;
  for (const std::string_view name : FormatNames(reading, withGis)) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

bool IsGdalFormat(Format format) {
  // Relies on the enum's order, so a new format must go on the right side of kSvg. It is true for
  // kGeoJsonSeq too, which callers that care except themselves.
  return format > Format::kSvg;
}

std::string_view GdalDriverOf(Format format) {
  switch (format) {
    case Format::kShapefile:
      return "ESRI Shapefile";
    case Format::kGeoPackage:
      return "GPKG";
    case Format::kFlatGeobuf:
      return "FlatGeobuf";
    case Format::kGeoJsonSeq:
      return "GeoJSONSeq";
    // kGdal ends here as well, as it stands for no single driver.
    default:
      return "";
  }
}

bool ReadsThroughGdal(Format format) {
  // DXF is the tool's own in every build, so that every front end reads a
  // drawing alike; GDAL's DXF driver reads it only on request (--from gdal).
  // GeoJSON sequences are the tool's GeoJSON reader's.
  return kWithGdal && IsGdalFormat(format) && format != Format::kGeoJsonSeq;
}

bool CanRead(Format format) {
  // Has to come before the next test, which would refuse GeoJSON sequences in a build without
  // GDAL.
  if (format == Format::kGeoJsonSeq) return true;
  if (IsGdalFormat(format)) return kWithGdal;
  return format != Format::kSvg;
}
bool WritesThroughGdal(Format format) {
  return kWithGdal && IsGdalFormat(format) && format != Format::kGeoJsonSeq;
}

bool CanWrite(Format format) {
  if (format == Format::kGeoJsonSeq) return true;
  // kGdal can be read but not written, since it names no format to create.
  if (IsGdalFormat(format)) return kWithGdal && format != Format::kGdal;
  return format != Format::kText;
}

}  // namespace io
