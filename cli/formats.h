// The file formats of the polyjoin tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

enum class Format { kText, kCsv, kWkt, kGeoJson, kDxf, kSvg };

// The format named `name` ("txt", "csv", "wkt", "geojson", "dxf", "svg").
std::optional<Format> FormatNamed(std::string_view name);
// The format of a file by its extension (".json" reads as GeoJSON).
std::optional<Format> FormatOfPath(std::string_view path);
std::string_view FormatName(Format format);
bool CanRead(Format format);   // every format but SVG
bool CanWrite(Format format);  // every format but plain text

}  // namespace cli
