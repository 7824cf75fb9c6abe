/*
 * Hands the text to the reader for its format; plain text and CSV share one. Formats without a
 * reader here end in an InputError that starts with the input's name.
 */
#include "cli/readers.h"

namespace cli {

std::vector<geometry::LineSegment> ReadSegments(Format format, std::string_view text,
                                                const std::string& name) {
  switch (format) {
    case Format::kText:
    case Format::kCsv:
      return ReadTextSegments(text, name);
    case Format::kWkt:
      return ReadWktSegments(text, name);
    case Format::kGeoJson:
      return ReadGeoJsonSegments(text, name);
    case Format::kDxf:
      return ReadDxfSegments(text, name);
    // Leaves the switch for the throw below it.
    case Format::kSvg:
      break;
    case Format::kShapefile:
    case Format::kGeoPackage:
    case Format::kFlatGeobuf:
    case Format::kGeoJsonSeq:
    case Format::kGdal:
      throw InputError(name + ": the GIS formats are read through GDAL");
  }
  throw InputError(name + ": SVG is written, not read");
}

}  // namespace cli
