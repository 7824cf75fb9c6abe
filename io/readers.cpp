#include "io/readers.h"

namespace io {

ReadResult ReadSegments(Format format, std::string_view text, const std::string& name,
                        const ReadOptions& options) {
  switch (format) {
    case Format::kText:
    case Format::kCsv:
      return text::ReadTextSegments(text, name, options);
    case Format::kWkt:
      return wkt::ReadWktSegments(text, name, options);
    case Format::kGeoJson:
      return geojson::ReadGeoJsonSegments(text, name, options);
    case Format::kDxf:
      return dxf::ReadDxfSegments(text, name, options);
    case Format::kSvg:
      break;
    case Format::kGeoJsonSeq:
      return geojson::ReadGeoJsonSeqSegments(text, name, options);
    case Format::kShapefile:
    case Format::kGeoPackage:
    case Format::kFlatGeobuf:
    case Format::kGdal:
      throw InputError(name + ": the GIS formats are read through GDAL");
  }
  throw InputError(name + ": SVG is written, not read");
}

bool CheckBeginning(Format format, std::string_view head, const std::string& name, bool whole) {
  switch (format) {
    case Format::kText:
    case Format::kCsv:
      return text::CheckBeginning(head, name, whole);
    case Format::kWkt:
      return wkt::CheckBeginning(head, name, whole);
    case Format::kDxf:
      return dxf::CheckBeginning(head, name, whole);
    default:
      return true;
  }
}

}  // namespace io
