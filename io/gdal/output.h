// Writing joined lines through GDAL, whole or not at all: the dataset is made
// in a temporary folder beside the target, and its files (a Shapefile's
// several) are put into place by CommitDataset (cli/output_file.h) only once
// GDAL has closed it without error. A GeoPackage's -wal, -shm and -journal
// files left beside the target go with the old file; while another program
// holds the old one open (its -shm locked) the output is refused.
#pragma once

#include <string>
#include <string_view>

#include "geometry/join_lines.h"
#include "io/attributes.h"
#include "io/segment_table.h"

namespace cli {

struct GdalOutput {
  std::string driver;  // GDAL's short name: "ESRI Shapefile", "GPKG", "FlatGeobuf"
  std::string path;    // the target (a regular file, new or to be replaced)
  // The layer's name; empty: the input's one layer's (SegmentTable::layer),
  // else the file name without its extension; for a GeoPackage, whose layer
  // names may not begin with "gpkg", "polylines" then.
  std::string layer;
};

// Writes one LineString feature per joined line with its attributes, the Z and
// M of the input where it had them, and the input's CRS. Throws
// std::runtime_error naming the output, and the line where one failed.
void WriteGdal(const GdalOutput& output, const geometry::JoinedLines& lines,
               const SegmentTable& table, const LineAttributes& attributes);

}  // namespace cli
