// Readers of segments from the tool's input formats. Every coordinate must be
// a finite number; anything else is an InputError that says where.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/formats.h"
#include "geometry/records.h"

namespace cli {

// Bad input. what() is "NAME:LINE:COLUMN: message", or "NAME: PATH: message"
// for a place in a JSON document.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Segments from `text` in `format`; `name` names the input in messages.
std::vector<geometry::LineSegment> ReadSegments(Format format, std::string_view text,
                                                const std::string& name);

std::vector<geometry::LineSegment> ReadTextSegments(std::string_view text, const std::string& name);
std::vector<geometry::LineSegment> ReadWktSegments(std::string_view text, const std::string& name);
std::vector<geometry::LineSegment> ReadGeoJsonSegments(std::string_view text,
                                                       const std::string& name);
std::vector<geometry::LineSegment> ReadDxfSegments(std::string_view text, const std::string& name);

}  // namespace cli
