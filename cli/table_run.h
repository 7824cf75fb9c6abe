// The tool's run on the segment table: reading with features and attributes
// (through GDAL for the GIS formats and DXF, in a build with it), grouping,
// joining with JoinLines and writing the lines with their attributes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/formats.h"
#include "geometry/join_lines.h"

namespace cli {

// The output could not be written (exit status 1, where bad input is 2).
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TableRun {
  Format inFormat = Format::kWkt;
  Format outFormat = Format::kWkt;
  std::string input;      // "-" for standard input
  std::string inputName;  // for messages
  std::string output;     // "" or "-" for standard output
  std::vector<std::string> layers;
  std::vector<std::string> groupBy;
  bool keepFirst = false;
  bool provenance = false;
  geometry::LineJoinOptions join;
};

struct TableRunStats {
  std::size_t segments = 0, features = 0, featuresWithoutLines = 0;
  std::size_t polylines = 0, loops = 0, points = 0, groups = 0;
  double readMs = 0, joinMs = 0, writeMs = 0;
};

// Whether `format` is read with features and attributes, into the table.
bool ReadsIntoTable(Format format);

// Throws InputError for bad input, UnknownFieldError for a --group-by field
// the input lacks, OutputError when the output cannot be written.
TableRunStats RunOnTable(const TableRun& run);

}  // namespace cli
