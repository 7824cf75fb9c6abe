// What a reader gives back: the segment table, the geometries it skipped and
// its warnings; and the options every reader takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/scan/input_error.h"
#include "io/table/segment_table.h"

namespace io {

struct ReadOptions {
  // Points and polygons in the input are an error instead of being skipped.
  bool strict = false;
};

// Geometries that are not lines, which the readers skip: how many of each
// type, by the type's name in the input, in the order first met.
struct SkippedGeometries {
  std::vector<std::pair<std::string, std::size_t>> counts;

  void add(std::string_view type, std::size_t count = 1);
  bool empty() const { return counts.empty(); }
  // "2 POINT, 1 POLYGON".
  std::string summary() const;
};

struct ReadResult {
  SegmentTable table;
  SkippedGeometries skipped;
  // What the reader left out of the drawing besides points and polygons, one
  // sentence each ("left out 2 TEXT: ..."), for the caller to show.
  std::vector<std::string> warnings;
};

}  // namespace io
