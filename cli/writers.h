// Writers of joined polylines in the tool's output formats. Coordinates are
// written as number text, so that the output reads back exactly.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/attributes.h"
#include "cli/formats.h"
#include "geometry/join_options.h"
#include "geometry/records.h"

namespace cli {

struct Drawing {
  std::span<const geometry::LineSegment> segments;  // the input, for SVG
  const std::vector<geometry::JoinedPolyline>& polylines;
  bool provenance = false;  // GeoJSON then carries each polyline's segments
  // When given, GeoJSON carries each polyline's attributes in its properties.
  const LineAttributes* attributes = nullptr;
};

// Appends the drawing in `format` to `out`.
void WritePolylines(Format format, const Drawing& drawing, std::string& out);

}  // namespace cli
