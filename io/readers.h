// Readers of the tool's input formats. Every x and y must be a finite number,
// every Z and M finite or NaN; anything else is an InputError that says where.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/formats.h"
#include "io/segment_table.h"

namespace io {

// Bad input. what() is "NAME:LINE:COLUMN: message", or "NAME: PATH: message"
// for a place in a JSON document.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// The segments of `text` in `format`; `name` names the input in messages.
ReadResult ReadSegments(Format format, std::string_view text, const std::string& name,
                        const ReadOptions& options = {});

ReadResult ReadTextSegments(std::string_view text, const std::string& name,
                            const ReadOptions& options = {});
ReadResult ReadWktSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options = {});
ReadResult ReadGeoJsonSegments(std::string_view text, const std::string& name,
                               const ReadOptions& options = {});
ReadResult ReadDxfSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options = {});

}  // namespace io
