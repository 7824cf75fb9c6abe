// ASCII DXF: LINE entities, and LWPOLYLINE and POLYLINE entities broken into
// their segments (closed ones with their closing segment), from the ENTITIES
// section, each entity one feature. Z comes from LINE's 30 and 31, VERTEX's 30
// and LWPOLYLINE's elevation 38; a drawing whose Z are all 0 (DXF's value when
// a group is absent) is a 2-D drawing. POINT and the filled entities (SOLID,
// 3DFACE, HATCH) are skipped as points and polygons (refused with --strict);
// other entities are left out; arcs of bulged vertices are read as straight
// segments. The file must be whole: every section closed and EOF last.
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "io/input_text.h"
#include "io/readers.h"

namespace cli {
namespace {

struct Group {
  int code;
  std::string_view value;
  std::size_t offset;  // of the value
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

struct Vertex {
  double x;
  double y;
  double z;
};

class DxfReader {
 public:
  DxfReader(std::string_view text, const std::string& name, const ReadOptions& options,
            ReadResult& result)
      : text_(text), name_(name), options_(options), result_(result), build_(result.table) {
    readGroups();
  }

  void read() {
    bool inSection = false;
    bool inEntities = false;
    bool sawEof = false;
    std::size_t sectionStart = 0;
    std::size_t at = 0;
    while (at < groups_.size()) {
      const Group& group = groups_[at];
      if (group.code != 0) {
        ++at;
        continue;
      }
      if (group.value == "EOF") {
        sawEof = true;
        break;
      }
      if (group.value == "SECTION") {
        inSection = true;
        sectionStart = group.offset;
        inEntities = at + 1 < groups_.size() && groups_[at + 1].code == 2 &&
                     groups_[at + 1].value == "ENTITIES";
        ++at;
        continue;
      }
      if (group.value == "ENDSEC") {
        inSection = inEntities = false;
        ++at;
        continue;
      }
      if (!inEntities) {
        ++at;
        continue;
      }
      const std::size_t end = nextEntity(at);
      build_.startFeature(static_cast<std::int64_t>(entity_++));
      if (group.value == "LINE") {
        readLine(at, end);
      } else if (group.value == "LWPOLYLINE") {
        readLightweightPolyline(at, end);
      } else if (group.value == "POLYLINE") {
        at = readPolyline(at, end);
        continue;
      } else if (group.value == "POINT" || group.value == "SOLID" || group.value == "3DFACE" ||
                 group.value == "HATCH") {
        if (options_.strict) {
          fail(group.offset,
               std::string(group.value) + " is not a line (--strict takes lines only)");
        }
        result_.skipped.add(group.value);
      }
      at = end;
    }
    // A file cut off in transit still parses; only its end tells.
    if (inSection)
      fail(sectionStart, "the section that starts here has no ENDSEC: is the file cut off?");
    if (!sawEof) fail(text_.size(), "the file ends without EOF: is it cut off?");
    // A drawing with Z all 0 is flat: it has no Z to keep.
    SegmentTable& table = result_.table;
    bool anyZ = false;
    for (const double z : z_) anyZ = anyZ || (z != 0 && !std::isnan(z));
    if (anyZ) {
      table.hasZ = true;
      table.z = std::move(z_);
    }
  }

 private:
  [[noreturn]] void fail(std::size_t offset, const std::string& message) const {
    detail::FailAt(name_, text_, offset, message);
  }

  // Pairs every group code line with its value line.
  void readGroups() {
    std::vector<std::pair<std::string_view, std::size_t>> lines;
    std::size_t from = 0;
    while (from < text_.size()) {
      const void* newline = std::memchr(text_.data() + from, '\n', text_.size() - from);
      const std::size_t stop =
          newline == nullptr
              ? text_.size()
              : static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data());
      lines.emplace_back(text_.substr(from, stop - from), from);
      from = stop + 1;
    }
    // Whatever follows the EOF group is no part of the drawing: CAD programs
    // ignore it, and so does this reader.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
      if (trim(lines[i].first) == "0" && trim(lines[i + 1].first) == "EOF") {
        lines.resize(i + 2);
        break;
      }
    }
    // Trailing blank lines are no group.
    while (!lines.empty() && trim(lines.back().first).empty()) lines.pop_back();
    if (lines.size() % 2 != 0) fail(lines.back().second, "a group code without its value");
    for (std::size_t i = 0; i < lines.size(); i += 2) {
      const std::string_view code = trim(lines[i].first);
      int value = 0;
      const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
      if (error != std::errc() || end != code.data() + code.size() || code.empty()) {
        fail(lines[i].second, "expected a group code, found " + detail::Quoted(code));
      }
      const std::string_view content = trim(lines[i + 1].first);
      groups_.push_back({value, content,
                         lines[i + 1].second +
                             static_cast<std::size_t>(content.data() - lines[i + 1].first.data())});
    }
  }

  std::size_t nextEntity(std::size_t at) const {
    ++at;
    while (at < groups_.size() && groups_[at].code != 0) ++at;
    return at;
  }

  double number(const Group& group, bool isZ = false) const {
    double value = 0;
    if (!detail::IsWholeNumber(group.value, value)) {
      fail(group.offset, "expected a number, found " + detail::Quoted(group.value));
    }
    if (isZ ? !detail::IsValidZOrM(value) : !std::isfinite(value)) {
      fail(group.offset, "coordinate " + detail::Printable(group.value) +
                             " is not a finite number" + (isZ ? " or NaN" : ""));
    }
    return value;
  }

  // The entity's flags (group 70), 0 when it has none.
  int flags(std::size_t at, std::size_t end) const {
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code != 70) continue;
      const std::string_view text = groups_[i].value;
      int value = 0;
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || stop != text.data() + text.size()) {
        fail(groups_[i].offset, "expected whole-number flags, found " + detail::Quoted(text));
      }
      return value;
    }
    return 0;
  }

  void addSegmentEnds(const Vertex& a, const Vertex& b) {
    build_.vertex(a.x, a.y);
    build_.vertex(b.x, b.y);
    z_.push_back(a.z);
    z_.push_back(b.z);
  }

  void readLine(std::size_t at, std::size_t end) {
    std::optional<double> x0, y0, x1, y1;
    double z0 = 0, z1 = 0;
    for (std::size_t i = at + 1; i < end; ++i) {
      switch (groups_[i].code) {
        case 10:
          x0 = number(groups_[i]);
          break;
        case 20:
          y0 = number(groups_[i]);
          break;
        case 30:
          z0 = number(groups_[i], true);
          break;
        case 11:
          x1 = number(groups_[i]);
          break;
        case 21:
          y1 = number(groups_[i]);
          break;
        case 31:
          z1 = number(groups_[i], true);
          break;
        default:
          break;
      }
    }
    if (!x0 || !y0 || !x1 || !y1) {
      fail(groups_[at].offset, "LINE without both end points (groups 10, 20, 11 and 21)");
    }
    build_.startPath();
    addSegmentEnds({*x0, *y0, z0}, {*x1, *y1, z1});
  }

  // Adds the segments between consecutive vertices, and the closing one.
  void addPath(const std::vector<Vertex>& vertices, bool closed) {
    for (std::size_t i = 1; i < vertices.size(); ++i) {
      build_.startPath();
      addSegmentEnds(vertices[i - 1], vertices[i]);
    }
    if (closed && vertices.size() > 1) {
      build_.startPath();
      addSegmentEnds(vertices.back(), vertices.front());
    }
  }

  void readLightweightPolyline(std::size_t at, std::size_t end) {
    std::vector<Vertex> vertices;
    double elevation = 0;
    bool haveY = true;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code == 10) {
        if (!haveY) fail(groups_[i].offset, "LWPOLYLINE vertex without its y (group 20)");
        vertices.push_back({number(groups_[i]), 0, 0});
        haveY = false;
      } else if (groups_[i].code == 20) {
        if (vertices.empty() || haveY) {
          fail(groups_[i].offset, "y (group 20) without its x (group 10)");
        }
        vertices.back().y = number(groups_[i]);
        haveY = true;
      } else if (groups_[i].code == 38) {
        elevation = number(groups_[i], true);
      }
    }
    if (!haveY) fail(groups_[at].offset, "LWPOLYLINE vertex without its y (group 20)");
    for (Vertex& vertex : vertices) vertex.z = elevation;
    addPath(vertices, (flags(at, end) & 1) != 0);
  }

  // Reads a POLYLINE and its VERTEX entities up to SEQEND; returns what follows.
  std::size_t readPolyline(std::size_t at, std::size_t end) {
    const bool closed = (flags(at, end) & 1) != 0;
    std::vector<Vertex> vertices;
    std::size_t next = end;
    while (next < groups_.size() && groups_[next].value == "VERTEX") {
      const std::size_t vertexEnd = nextEntity(next);
      std::optional<double> x, y;
      double z = 0;
      for (std::size_t i = next + 1; i < vertexEnd; ++i) {
        if (groups_[i].code == 10) x = number(groups_[i]);
        if (groups_[i].code == 20) y = number(groups_[i]);
        if (groups_[i].code == 30) z = number(groups_[i], true);
      }
      if (!x || !y) fail(groups_[next].offset, "VERTEX without its point (groups 10 and 20)");
      vertices.push_back({*x, *y, z});
      next = vertexEnd;
    }
    if (next >= groups_.size() || groups_[next].value != "SEQEND") {
      fail(groups_[at].offset, "POLYLINE without its SEQEND");
    }
    addPath(vertices, closed);
    return nextEntity(next);
  }

  std::string_view text_;
  const std::string& name_;
  const ReadOptions& options_;
  ReadResult& result_;
  detail::TableBuilder build_;
  std::vector<Group> groups_;
  std::vector<double> z_;  // per end, kept when any is not 0
  std::size_t entity_ = 0;
};

}  // namespace

ReadResult ReadDxfSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options) {
  ReadResult result;
  DxfReader(detail::WithoutByteOrderMark(text), name, options, result).read();
  return result;
}

}  // namespace cli
