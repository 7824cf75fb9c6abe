/*
 * Splits a drawing's text into lines once, in the constructor, and pairs them into groups; a value
 * is parsed only when a caller asks for it. Groups hold views into the text, and the name is held
 * by reference, so both must outlive the object. Each group keeps the byte offset of its value,
 * from which errors are placed. A group with code 0 starts an entity, and nextEntity finds the end
 * of the range that flags then scans.
 */
#include "io/dxf/groups.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "io/scan/beginning.h"
#include "io/scan/numbers.h"
#include "io/scan/places.h"
#include "io/table/table_builder.h"

namespace io::dxf {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool CheckFirstGroupCode(std::string_view text, const std::string& name, bool whole) {
  // A group code is a few digits; past this many bytes of digits and blanks
  // the reader is left to tell.
  constexpr std::size_t kLookedAt = 4096;
  std::size_t at = 0;
  while (at < text.size() && at < kLookedAt && text[at] != '\n') {
    const char c = text[at];
    if (!isBlank(c) && !(c >= '0' && c <= '9') && c != '-') {
      const std::optional<std::string_view> line =
          scan::TokenAt(text, 0, whole, [](char c) { return c == '\n'; });
      if (!line) return false;
      scan::FailAt(name, text, 0, "expected a group code, found " + scan::Quoted(trim(*line)));
    }
    ++at;
  }
  // False means that the bytes given ended before the line did, so more are needed. A lone "0"
  // gives false unless `whole`; with a newline after it, the answer is true.
  return whole || at < text.size();
}

Groups::Groups(std::string_view text, const std::string& name) : text_(text), name_(name) {
  // With `whole` true this throws or returns true, so the result is not looked at. Running it
  // first refuses other kinds of text before any line is collected.
  CheckFirstGroupCode(text_, name_, true);
  std::vector<std::pair<std::string_view, std::size_t>> lines;
  std::size_t from = 0;
  while (from < text_.size()) {
    const void* newline = std::memchr(text_.data() + from, '\n', text_.size() - from);
    const std::size_t stop =
        newline == nullptr
            ? text_.size()
            : static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data());
    lines.emplace_back(text_.substr(from, stop - from), from);
    // Without a newline left, this is past the end and stops the loop. A newline at the very end
    // starts no further line.
    from = stop + 1;
  }
  // Whatever follows the EOF group is no part of the drawing: CAD programs
  // ignore it, and so does this reader.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    // Steps of two compare code lines with code lines only, so a value of 0 before a line EOF ends
    // nothing.
    if (trim(lines[i].first) == "0" && trim(lines[i + 1].first) == "EOF") {
      lines.resize(i + 2);
      break;
    }
  }
  // Trailing blank lines are no group.
  while (!lines.empty() && trim(lines.back().first).empty()) lines.pop_back();
  if (lines.size() % 2 != 0) fail(lines.back().second, "a group code without its value");
  groups_.reserve(lines.size() / 2);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const std::string_view code = trim(lines[i].first);
    int value = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
    // from_chars stops at the first character it cannot use, so the whole line must have been
    // consumed. A code too large for an int fails here too.
    if (error != std::errc() || end != code.data() + code.size() || code.empty()) {
      fail(lines[i].second, "expected a group code, found " + scan::Quoted(code));
    }
    const std::string_view content = trim(lines[i + 1].first);
    // The offset skips the blanks trimmed from the front: a value line at byte 4 with two leading
    // blanks gives 6.
    groups_.push_back({value, content,
                       lines[i + 1].second +
                           static_cast<std::size_t>(content.data() - lines[i + 1].first.data())});
  }
}

std::size_t Groups::nextEntity(std::size_t at) const {
  // Steps off the entity's own code 0 first. With no entity left, the result is size(), which
  // callers must not index.
  ++at;
  while (at < groups_.size() && groups_[at].code != 0) ++at;
  return at;
}

void Groups::fail(std::size_t offset, const std::string& message) const {
  scan::FailAt(name_, text_, offset, message);
}

double Groups::number(const Group& group, bool isZ) const {
  double value = 0;
  if (!scan::IsWholeNumber(group.value, value)) {
    fail(group.offset, "expected a number, found " + scan::Quoted(group.value));
  }
  if (isZ ? !scan::IsValidZOrM(value) : !std::isfinite(value)) {
    fail(group.offset, "coordinate " + scan::Printable(group.value) + " is not a finite number" +
                           (isZ ? " or NaN" : ""));
  }
  return value;
}

int Groups::integer(const Group& group) const {
  int value = 0;
  const std::string_view text = group.value;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stricter than a number: "3.0" stops at the point and "+3" at the sign, and both are refused.
  if (error != std::errc() || stop != text.data() + text.size() || text.empty()) {
    fail(group.offset, "expected a whole number, found " + scan::Quoted(text));
  }
  return value;
}

int Groups::flags(std::size_t at, std::size_t end) const {
  for (std::size_t i = at + 1; i < end; ++i) {
    if (groups_[i].code != 70) continue;
    const std::string_view text = groups_[i].value;
    int value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size()) {
      fail(groups_[i].offset, "expected whole-number flags, found " + scan::Quoted(text));
    }
    // The first group 70 decides; later ones are not read.
    return value;
  }
  return 0;
}

// Sets one component and leaves the others, so the caller must start from a default such as (0, 0,
// 1).
bool Groups::extrusionGroup(const Group& group, Point3& extrusion) const {
  switch (group.code) {
    case 210:
      extrusion.x = number(group);
      return true;
    case 220:
      extrusion.y = number(group);
      return true;
    case 230:
      extrusion.z = number(group);
      return true;
    default:
      return false;
  }
}

Affine Groups::ocsOf(const Point3& extrusion, std::size_t at) const {
  if (extrusion.x == 0 && extrusion.y == 0 && extrusion.z == 0) {
    failAt(at,
           std::string(groups_[at].value) + " with an extrusion direction (210, 220, 230) of 0");
  }
  return Affine::OfExtrusion(extrusion);
}

}  // namespace io::dxf
