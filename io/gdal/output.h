// Writing joined lines through GDAL as a new dataset, and what replacing an
// old dataset of the same name must take away with it. The caller makes the
// dataset where it likes (the tool: in a temporary folder beside the target,
// whose files it puts into place only once GDAL has closed it without error).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/join_lines.h"
#include "io/table/attributes.h"
#include "io/table/segment_table.h"

namespace io {

struct GdalOutput {
  std::string driver;  // GDAL's short name: "ESRI Shapefile", "GPKG", "FlatGeobuf"
  std::string path;    // the target (a regular file, new or to be replaced)
  // The layer's name; empty: the input's one layer's (SegmentTable::layer),
  // else the file name without its extension; for a GeoPackage, whose layer
  // names may not begin with "gpkg", "polylines" then.
  std::string layer;
  // A GeoPackage only: `file` (see WriteGdal) is a copy of an existing
  // GeoPackage, into which the layer is written, replacing one of its name
  // and leaving every other table as it was.
  bool update = false;
  // GDAL's options, "KEY=VALUE", for the new layer and the new dataset; each
  // outweighs the tool's own of its key (a Shapefile's ENCODING=UTF-8, a
  // GeoPackage's FID and GEOMETRY_NAME columns; a GeoPackage's SPATIAL_INDEX
  // given leaves the index to GDAL, or out).
  std::vector<std::string> layerOptions;
  std::vector<std::string> datasetOptions;
};

// The layer name WriteGdal gives the output (see GdalOutput::layer).
std::string OutputLayerName(const GdalOutput& output, const SegmentTable& table);

// The names of every table of the existing GeoPackage `path` (layers and
// attribute tables alike); none when it is no GeoPackage GDAL opens.
std::vector<std::string> GeoPackageTables(const std::string& path);

// Writes one LineString feature per joined line with its attributes, the Z and
// M of the input where it had them, and the input's CRS, as the new dataset
// `file` (its main file; GDAL may make others beside it). With
// `polygonRings` (see io/table/drawing.h), one Polygon feature per polygon
// and then a LineString per line left over, in a layer of any geometry where
// there are both. Collections are MultiLineStrings and MultiPolygons. Throws
// std::runtime_error naming the output (output.path), and the item where one
// failed.
void WriteGdal(const GdalOutput& output, const geometry::JoinedLines& lines,
               const SegmentTable& table, const LineAttributes& attributes, const std::string& file,
               std::span<const std::size_t> polygonRings = {});

// The files beside a dataset's main file `name` that belong to the old
// dataset and must go when a new one made in `madeFolder` replaces it: a
// GeoPackage's -wal, -shm and -journal, a Shapefile's sidecars that the new
// one does not have (its .prj, say).
std::vector<std::string> StaleCompanions(const std::string& driver, const std::string& name,
                                         const std::string& madeFolder);

// Whether another program has the dataset `target` open: SQLite locks a
// GeoPackage's -shm file while it has the database open in WAL mode.
bool HeldOpenElsewhere(const std::string& driver, const std::string& target);

}  // namespace io
