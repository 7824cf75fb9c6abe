// Plain text and CSV: one segment per line, "x0 y0 x1 y1" separated by blanks
// or commas, "#" starting a comment, and an optional header line first.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cli/numbers.h"
#include "cli/readers.h"
#include "geometry/geometry.h"

namespace cli {
namespace {

struct Field {
  std::string_view text;
  std::size_t column;  // 1-based
};

bool isSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\r';
}

// The fields of one line, without its comment.
std::vector<Field> fieldsOf(std::string_view line) {
  std::vector<Field> fields;
  const std::size_t comment = line.find('#');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isSeparator(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !isSeparator(line[at])) ++at;
    if (at > start) fields.push_back({line.substr(start, at - start), start + 1});
  }
  return fields;
}

}  // namespace

std::vector<geometry::LineSegment> ReadTextSegments(std::string_view text,
                                                    const std::string& name) {
  std::vector<geometry::LineSegment> segments;
  std::size_t lineNumber = 0;
  bool seenData = false;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t newline = text.find('\n', from);
    const std::string_view line = text.substr(
        from, newline == std::string_view::npos ? std::string_view::npos : newline - from);
    from = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    ++lineNumber;
    const std::vector<Field> fields = fieldsOf(line);
    if (fields.empty()) continue;
    auto fail = [&](std::size_t column, const std::string& message) {
      throw InputError(name + ":" + std::to_string(lineNumber) + ":" + std::to_string(column) +
                       ": " + message);
    };
    // The first line with fields may name the columns instead: a header has
    // no field that is a number, so that a line of data with a typo in it is
    // an error rather than skipped.
    if (!seenData) {
      seenData = true;
      if (std::none_of(fields.begin(), fields.end(), [](const Field& f) {
            return detail::ParseWholeNumber(f.text).has_value();
          })) {
        continue;
      }
    }
    float v[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < fields.size() && i < 4; ++i) {
      const auto value = detail::ParseWholeNumber(fields[i].text);
      if (!value) {
        fail(fields[i].column, "expected a number, found '" + std::string(fields[i].text) + "'");
      }
      if (!detail::IsFiniteCoordinate(*value)) {
        fail(fields[i].column,
             "coordinate " + std::string(fields[i].text) + " is not a finite 32-bit number");
      }
      v[i] = static_cast<float>(*value);
    }
    if (fields.size() != 4) {
      const std::size_t column =
          fields.size() > 4 ? fields[4].column : fields.back().column + fields.back().text.size();
      fail(column,
           "expected 4 numbers (x0 y0 x1 y1), found " + std::to_string(fields.size()) + " fields");
    }
    segments.push_back(geometry::LineSegment{
        {geometry::MakePoint(v[0], v[1], 0.0f), geometry::MakePoint(v[2], v[3], 0.0f)}});
  }
  return segments;
}

}  // namespace cli
