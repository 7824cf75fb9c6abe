// What a user asks of the GIS side of a run, beside the join itself: the CRS
// to give the input and the one to write the output in, GDAL's attribute
// filter, and options handed to GDAL as they are. Every front end fills one
// GisOptions and checks it here against the formats it reads and writes, so
// that the tool and the Python module refuse the same things with the same
// words.
//
// Contract:
// - crs is given to the input whatever it read (any input format, native ones
//   included); toCrs reprojects the joined lines (x, y and Z). Both take what
//   GDAL's user input takes (EPSG:n, WKT, a PROJ string, a file); a build
//   without GDAL takes for crs an authority's code alone (see CrsCodeOfName)
//   and cannot reproject.
// - where, openOptions: for an input read through GDAL only; layerOptions and
//   datasetOptions: for an output written through GDAL only. Each option is
//   "KEY=VALUE" with a key that is not empty.
// - ValidateFor(in, out) is the one check; it throws RequestError naming the
//   option by its plain name ("where", "open-option").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/formats.h"

namespace io {

struct GisOptions {
  std::string crs;                          // the input's CRS, in place of the one read
  std::string toCrs;                        // the CRS the output is reprojected to
  std::string where;                        // GDAL's attribute filter (OGR SQL's WHERE clause)
  std::vector<std::string> openOptions;     // GDAL's, opening the input
  std::vector<std::string> layerOptions;    // GDAL's, creating the output layer
  std::vector<std::string> datasetOptions;  // GDAL's, creating the output dataset

  void ValidateFor(Format input, Format output) const;
};

// Throws RequestError unless `text` is KEY=VALUE with a key; `option` names
// the option in the message.
void CheckKeyValue(std::string_view option, std::string_view text);

// The key of a "KEY=VALUE" option, ASCII case aside as GDAL compares them,
// is `key`.
bool HasKey(std::string_view option, std::string_view key);

}  // namespace io
