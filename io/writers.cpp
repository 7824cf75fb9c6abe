/*
 * Sends a drawing to the writer of its format, and words the warnings about a CRS or M that the
 * output loses. The WritePolylines overloads for a string and for a sink both end in the one that
 * takes a split, so the choice of writer is made in one place. The warning functions write no
 * output themselves; they return text for the caller to show.
 */
#include "io/writers.h"

#include <stdexcept>

#include "io/dxf/dxf.h"
#include "io/geojson/geojson.h"
#include "io/svg/svg.h"
#include "io/text/text.h"
#include "io/wkt/wkt.h"

namespace io {

std::string CrsNotWritten(Format format, const SegmentTable& input) {
  // Past this line the input has a CRS, by WKT or by code, that is not WGS 84.
  if ((input.crsWkt.empty() && input.crsCode.empty()) || geojson::IsWgs84(input)) return {};
  if (format == Format::kGeoJsonSeq) {
    return "a GeoJSON sequence has no CRS: the coordinates are written as they are, in the "
           "input's CRS" +
           (input.crsCode.empty() ? std::string() : " (" + input.crsCode + ")") +
           ", which readers will take for WGS 84 longitude and latitude";
  }
  if (format == Format::kGeoJson && input.crsCode.empty()) {
    return "the input's CRS has no authority's code for GeoJSON's \"crs\" member: the "
           "coordinates are written as they are, without a CRS";
  }
  return {};
}

std::string MNotWritten(Format format, const SegmentTable& input) {
  if (!input.hasM || InfoOf(format).m || format == Format::kSvg) return {};
  return std::string(FormatName(format)) + " has no M: the input's M values are not written";
}

void WritePolylines(Format format, const Drawing& drawing, std::string& out,
                    const pieces::WriteSplit& split) {
  // Each case returns or throws except kText, which breaks out to the throw after the switch.
  switch (format) {
    case Format::kWkt:
      return wkt::WriteWkt(drawing, split, out);
    case Format::kCsv:
      return text::WriteCsv(drawing, split, out);
    case Format::kGeoJson:
      return geojson::WriteGeoJson(drawing, split, out);
    case Format::kDxf:
      return dxf::WriteDxf(drawing, split, out);
    case Format::kSvg:
      return svg::WriteSvg(drawing, split, out);
    case Format::kText:
      break;
    case Format::kGeoJsonSeq:
      return geojson::WriteGeoJsonSeq(drawing, split, out);
    case Format::kShapefile:
    case Format::kGeoPackage:
    case Format::kFlatGeobuf:
    case Format::kGdal:
      throw std::invalid_argument("the GIS formats are written through GDAL");
  }
  throw std::invalid_argument("plain text is read, not written; use csv");
}

void WritePolylines(Format format, const Drawing& drawing, std::string& out) {
  WritePolylines(format, drawing, out, pieces::MachineWriteSplit());
}

void WritePolylines(Format format, const Drawing& drawing,
                    const std::function<void(std::string_view)>& sink) {
  pieces::WriteSplit split = pieces::MachineWriteSplit();
  // The clear matters: text left in the string would reach the sink again with the next piece. It
  // also means that the view is good only during the call to the sink.
  split.drain = [&sink](std::string& text) {
    sink(text);
    text.clear();
  };
  std::string text;
  WritePolylines(format, drawing, text, split);
  // What was appended after the last drain is still here and goes out now.
  if (!text.empty()) sink(text);
}

}  // namespace io
