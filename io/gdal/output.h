// Writing joined lines through GDAL, whole or not at all: the dataset is made
// in a temporary folder beside the target, and its files (a Shapefile's
// several) are renamed into place only once GDAL has closed it without error.
#pragma once

#include <string>
#include <string_view>

#include "geometry/join_lines.h"
#include "io/attributes.h"
#include "io/segment_table.h"

namespace cli {

struct GdalOutput {
  std::string driver;  // GDAL's short name: "ESRI Shapefile", "GPKG", "FlatGeobuf", "GeoJSONSeq"
  std::string path;    // the target; "-" for standard output (GeoJSONSeq only)
  std::string layer;   // the layer's name
};

// Writes one LineString feature per joined line with its attributes, the Z and
// M of the input where it had them, and the input's CRS. Throws
// std::runtime_error naming the output, and the line where one failed.
void WriteGdal(const GdalOutput& output, const geometry::JoinedLines& lines,
               const SegmentTable& table, const LineAttributes& attributes);

}  // namespace cli
