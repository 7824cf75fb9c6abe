// ASCII DXF: LINE entities, and LWPOLYLINE and POLYLINE entities broken into
// their segments (closed ones with their closing segment), from the ENTITIES
// section. Other entities are left out; arcs of bulged vertices are read as
// straight segments.
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "cli/numbers.h"
#include "cli/readers.h"
#include "geometry/geometry.h"

namespace cli {
namespace {

// A DXF group: a whole number saying what the value means, and the value as text. The value is a
// view into the input text, so the text must outlive the groups. The line counts from 1 and is
// kept for error messages.
struct Group {
  int code;
  std::string_view value;
  std::size_t line;  // of the value
};

// Drops the '\r' of CRLF line ends as well as padding, so that "LINE\r" still equals "LINE" and a
// padded group code still parses. The casts are needed because isspace is undefined for a negative
// char.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Works in two passes: the constructor splits the whole text into groups, so a badly paired file
// fails before any entity is read, then read() walks them by index. An entity is the range from
// its code 0 group at `at` up to, not including, `end`, where the next code 0 group stands.
class DxfReader {
 public:
  DxfReader(std::string_view text, const std::string& name) : name_(name) { readGroups(text); }

  std::vector<geometry::LineSegment> read() {
    bool inEntities = false;
    std::size_t at = 0;
    while (at < groups_.size()) {
      const Group& group = groups_[at];
      if (group.code != 0) {
        ++at;
        continue;
      }
      if (group.value == "SECTION") {
        // The section's name is the group right after SECTION; the bound check covers a file that
        // ends there.
        inEntities = at + 1 < groups_.size() && groups_[at + 1].code == 2 &&
                     groups_[at + 1].value == "ENTITIES";
        ++at;
        continue;
      }
      if (group.value == "ENDSEC") inEntities = false;
      if (!inEntities) {
        ++at;
        continue;
      }
      const std::size_t end = nextEntity(at);
      if (group.value == "LINE") {
        readLine(at, end);
      } else if (group.value == "LWPOLYLINE") {
        readLightweightPolyline(at, end);
      } else if (group.value == "POLYLINE") {
        // A POLYLINE spreads over several entities, so its reader says where to go on, past the
        // SEQEND, rather than at `end`.
        at = readPolyline(at, end);
        continue;
      }
      at = end;
    }
    // Moves the member out, so read() is good for one call.
    return std::move(segments_);
  }

 private:
  [[noreturn]] void fail(std::size_t line, const std::string& message) const {
    throw InputError(name_ + ":" + std::to_string(line) + ":1: " + message);
  }

  // Pairs every group code line with its value line.
  void readGroups(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t newline = text.find('\n', from);
      const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
      lines.push_back(text.substr(from, stop - from));
      // At the last line this goes one past the size, which ends the loop.
      from = stop + 1;
    }
    // Trailing blank lines are no group.
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    // Must come before the loop below, which reads lines[i + 1] unchecked.
    if (lines.size() % 2 != 0) fail(lines.size(), "a group code without its value");
    for (std::size_t i = 0; i < lines.size(); i += 2) {
      const std::string_view code = trim(lines[i]);
      int value = 0;
      const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
      // The whole line has to be the number: "10x" parses as 10 but stops early and is refused.
      if (error != std::errc() || end != code.data() + code.size() || code.empty()) {
        fail(i + 1, "expected a group code, found '" + std::string(code.substr(0, 20)) + "'");
      }
      groups_.push_back({value, trim(lines[i + 1]), i + 2});
    }
  }

  // The result is greater than `at`, which keeps read() moving forward, and is groups_.size()
  // after the last entity.
  std::size_t nextEntity(std::size_t at) const {
    ++at;
    while (at < groups_.size() && groups_[at].code != 0) ++at;
    return at;
  }

  float number(const Group& group) const {
    const auto value = detail::ParseWholeNumber(group.value);
    if (!value) {
      fail(group.line, "expected a number, found '" + std::string(group.value.substr(0, 20)) + "'");
    }
    // Checked as a float, since 1e39 is a fine double but too large for the 32-bit coordinate.
    if (!detail::IsFiniteCoordinate(*value)) {
      fail(group.line, "coordinate " + std::string(group.value) + " is not a finite 32-bit number");
    }
    return static_cast<float>(*value);
  }

  // The entity's flags (group 70), 0 when it has none.
  int flags(std::size_t at, std::size_t end) const {
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code != 70) continue;
      const std::string_view text = groups_[i].value;
      int value = 0;
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || stop != text.data() + text.size()) {
        fail(groups_[i].line,
             "expected whole-number flags, found '" + std::string(text.substr(0, 20)) + "'");
      }
      // The first group 70 decides; later ones are not looked at.
      return value;
    }
    return 0;
  }

  void readLine(std::size_t at, std::size_t end) {
    // Optional, so that a missing coordinate differs from a 0. The groups may come in any order,
    // and a repeated one replaces the earlier value.
    std::optional<float> x0, y0, x1, y1;
    for (std::size_t i = at + 1; i < end; ++i) {
      switch (groups_[i].code) {
        case 10:
          x0 = number(groups_[i]);
          break;
        case 20:
          y0 = number(groups_[i]);
          break;
        case 11:
          x1 = number(groups_[i]);
          break;
        case 21:
          y1 = number(groups_[i]);
          break;
        default:
          break;
      }
    }
    if (!x0 || !y0 || !x1 || !y1) {
      fail(groups_[at].line, "LINE without both end points (groups 10, 20, 11 and 21)");
    }
    segments_.push_back(geometry::LineSegment{
        {geometry::MakePoint(*x0, *y0, 0.0f), geometry::MakePoint(*x1, *y1, 0.0f)}});
  }

  // Adds the segments between consecutive vertices, and the closing one.
  void addPath(const std::vector<geometry::Point3D>& vertices, bool closed) {
    // Starting at 1 makes an empty or single-vertex path add nothing. Four vertices give three
    // segments, or four when closed.
    for (std::size_t i = 1; i < vertices.size(); ++i) {
      segments_.push_back(geometry::LineSegment{{vertices[i - 1], vertices[i]}});
    }
    if (closed && vertices.size() > 1) {
      segments_.push_back(geometry::LineSegment{{vertices.back(), vertices.front()}});
    }
  }

  void readLightweightPolyline(std::size_t at, std::size_t end) {
    std::vector<geometry::Point3D> vertices;
    // True while no vertex waits for its y, as at the start. Group 10 opens a vertex with a
    // provisional y of 0, and group 20 must complete it before the next group 10.
    bool haveY = true;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code == 10) {
        if (!haveY) fail(groups_[i].line, "LWPOLYLINE vertex without its y (group 20)");
        vertices.push_back(geometry::MakePoint(number(groups_[i]), 0.0f, 0.0f));
        haveY = false;
      } else if (groups_[i].code == 20) {
        if (vertices.empty() || haveY)
          fail(groups_[i].line, "y (group 20) without its x (group 10)");
        vertices.back().y = number(groups_[i]);
        haveY = true;
      }
    }
    // The check in the loop runs only at a following group 10, so the last vertex is checked here.
    if (!haveY) fail(groups_[at].line, "LWPOLYLINE vertex without its y (group 20)");
    // Bit 1 marks a closed path: flags of 129 close it, 128 do not.
    addPath(vertices, (flags(at, end) & 1) != 0);
  }

  // Reads a POLYLINE and its VERTEX entities up to SEQEND; returns what follows.
  std::size_t readPolyline(std::size_t at, std::size_t end) {
    // `end` stops before the first VERTEX, so a vertex's own group 70 is not taken for the
    // polyline's.
    const bool closed = (flags(at, end) & 1) != 0;
    std::vector<geometry::Point3D> vertices;
    std::size_t next = end;
    // `next` stands on a code 0 group, so comparing the value is enough.
    while (next < groups_.size() && groups_[next].value == "VERTEX") {
      const std::size_t vertexEnd = nextEntity(next);
      std::optional<float> x, y;
      for (std::size_t i = next + 1; i < vertexEnd; ++i) {
        if (groups_[i].code == 10) x = number(groups_[i]);
        if (groups_[i].code == 20) y = number(groups_[i]);
      }
      if (!x || !y) fail(groups_[next].line, "VERTEX without its point (groups 10 and 20)");
      vertices.push_back(geometry::MakePoint(*x, *y, 0.0f));
      next = vertexEnd;
    }
    if (next >= groups_.size() || groups_[next].value != "SEQEND") {
      fail(groups_[at].line, "POLYLINE without its SEQEND");
    }
    addPath(vertices, closed);
    // Skips the groups belonging to SEQEND too.
    return nextEntity(next);
  }

  // A reference, so the name must outlive the reader.
  const std::string& name_;
  std::vector<Group> groups_;
  std::vector<geometry::LineSegment> segments_;
};

}  // namespace

// The reader lives only within this call, so its views of `text` and `name` do not outlast it.
// Without an ENTITIES section the result is empty.
std::vector<geometry::LineSegment> ReadDxfSegments(std::string_view text, const std::string& name) {
  return DxfReader(text, name).read();
}

}  // namespace cli
