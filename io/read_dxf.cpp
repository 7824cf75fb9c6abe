// ASCII DXF: LINE entities, and LWPOLYLINE and POLYLINE entities broken into
// their segments (closed ones with their closing segment), from the ENTITIES
// section, each entity one feature. Z comes from LINE's 30 and 31, VERTEX's 30
// and LWPOLYLINE's elevation 38; a drawing whose Z are all 0 (DXF's value when
// a group is absent) is a 2-D drawing. POINT and the filled entities (SOLID,
// 3DFACE, HATCH) are skipped as points and polygons (refused with --strict);
// other entities are left out; arcs of bulged vertices are read as straight
// segments. The file must be whole: every section closed and EOF last.
//
// Block inserts are not expanded here, but GDAL's reader expands them, and
// this reader checks every drawing before GDAL reads it: a few kilobytes of
// blocks inserting blocks many times each stand for billions of segments.
// A drawing whose inserts stand for more than kMaxInsertedSegments is an
// error at the insert that passes the limit.
#include <algorithm>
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

// Counted as the segments a reader that expands inserts makes of them, with
// each arc taken as a full circle of 4-degree steps; far above what real
// drawings of symbols and title blocks insert.
constexpr std::uint64_t kMaxInsertedSegments = 5'000'000;
constexpr std::uint64_t kSegmentsPerArc = 90;

// Block names compare without case, as CAD programs compare them.
std::string upper(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Sums and products that stop just past the limit, so that no count of
// inserts overflows.
std::uint64_t cappedSum(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, kMaxInsertedSegments + 1);
}
std::uint64_t cappedProduct(std::uint64_t a, std::uint64_t b) {
  return std::min(a * b, kMaxInsertedSegments + 1);  // both at most about 2^32
}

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
      inserts_ = inserts_ || copies(at, end) > 0;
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
    if (inserts_) checkInsertExpansion();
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

  // What a block holds: its own entities' segments and the blocks it inserts.
  struct Block {
    std::uint64_t segments = 0;
    std::vector<std::size_t> inserts;  // group indexes of its INSERT entities
    int state = 0;                     // 0 not counted, 1 being counted, 2 counted
  };

  // How many copies of its block an entity inserts: an INSERT's columns and
  // rows (groups 70 and 71); 0 for an entity that inserts none. Dimensions and
  // tables draw a block of their own too.
  std::uint64_t copies(std::size_t at, std::size_t end) const {
    const std::string_view type = groups_[at].value;
    if (type != "INSERT" && type != "DIMENSION" && type != "ACAD_TABLE") return 0;
    std::uint64_t columns = 1;
    std::uint64_t rows = 1;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (type != "INSERT" || (groups_[i].code != 70 && groups_[i].code != 71)) continue;
      const std::string_view text = groups_[i].value;
      long value = 0;
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || stop != text.data() + text.size()) {
        fail(groups_[i].offset, "expected a whole number of copies, found " + detail::Quoted(text));
      }
      // The count is 16 bits in DXF; 0 and less draw the block once.
      const std::uint64_t count = static_cast<std::uint64_t>(std::clamp(value, 1L, 65535L));
      (groups_[i].code == 70 ? columns : rows) = count;
    }
    return columns * rows;
  }

  // The block an inserting entity names (group 2), or none.
  const std::string_view* insertedName(std::size_t at, std::size_t end) const {
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code == 2) return &groups_[i].value;
    }
    return nullptr;
  }

  // The segments an entity of a block stands for, itself, without inserts:
  // one per vertex at most (group 10), and a full circle for each arc.
  std::uint64_t ownSegments(std::size_t at, std::size_t end) const {
    const std::string_view type = groups_[at].value;
    if (type == "LINE") return 1;
    if (type == "ARC" || type == "CIRCLE" || type == "ELLIPSE") return kSegmentsPerArc;
    std::uint64_t points = 0;
    std::uint64_t arcs = 0;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code == 10 || (type == "SPLINE" && groups_[i].code == 11)) ++points;
      if (groups_[i].code == 42) ++arcs;  // a bulge
    }
    points = std::max<std::uint64_t>(points, 1);
    // A spline's control and fit points stand for curves between them.
    if (type == "SPLINE") return cappedProduct(points, kSegmentsPerArc);
    return cappedSum(points, cappedProduct(arcs, kSegmentsPerArc));
  }

  // Counts what the drawing's inserts stand for, blocks inside blocks
  // included, without recursion (blocks may nest as deep as the file is long)
  // and each block once, so that the count costs one pass over the groups.
  void checkInsertExpansion() const {
    std::vector<Block> blocks;
    std::vector<std::pair<std::string, std::size_t>> names;  // sorted by name
    std::vector<std::pair<std::string, std::size_t>> defined;
    std::vector<std::size_t> topInserts;
    bool inBlocks = false;
    bool inEntities = false;
    std::size_t block = 0;
    bool inBlock = false;
    for (std::size_t at = 0; at < groups_.size();) {
      const Group& group = groups_[at];
      const std::size_t end = nextEntity(at);
      if (group.code != 0) {
        at = end;
        continue;
      }
      if (group.value == "SECTION") {
        const bool named = at + 1 < groups_.size() && groups_[at + 1].code == 2;
        inBlocks = named && groups_[at + 1].value == "BLOCKS";
        inEntities = named && groups_[at + 1].value == "ENTITIES";
      } else if (group.value == "ENDSEC") {
        inBlocks = inEntities = inBlock = false;
      } else if (inBlocks && group.value == "BLOCK") {
        const std::string_view* name = insertedName(at, end);
        defined.emplace_back(upper(name ? *name : std::string_view()), blocks.size());
        block = blocks.size();
        blocks.emplace_back();
        inBlock = true;
      } else if (inBlocks && group.value == "ENDBLK") {
        inBlock = false;
      } else if (inBlock || inEntities) {
        if (copies(at, end) > 0) {
          (inBlock ? blocks[block].inserts : topInserts).push_back(at);
        } else if (inBlock) {
          blocks[block].segments = cappedSum(blocks[block].segments, ownSegments(at, end));
        }
      }
      at = end;
    }
    // A name defined twice counts as both definitions together, which bounds
    // whichever of them a reader takes.
    std::stable_sort(defined.begin(), defined.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, index] : defined) {
      if (!names.empty() && names.back().first == name) {
        Block& first = blocks[names.back().second];
        first.segments = cappedSum(first.segments, blocks[index].segments);
        first.inserts.insert(first.inserts.end(), blocks[index].inserts.begin(),
                             blocks[index].inserts.end());
      } else {
        names.emplace_back(name, index);
      }
    }
    const auto blockOf = [&](std::size_t insert) -> Block* {
      const std::string_view* name = insertedName(insert, nextEntity(insert));
      if (name == nullptr) return nullptr;
      const std::string key = upper(*name);
      const auto found =
          std::lower_bound(names.begin(), names.end(), key,
                           [](const auto& a, const std::string& b) { return a.first < b; });
      return found != names.end() && found->first == key ? &blocks[found->second] : nullptr;
    };
    const auto segmentsOf = [&](std::size_t insert) {
      const Block* inserted = blockOf(insert);
      return inserted == nullptr
                 ? std::uint64_t{0}
                 : cappedProduct(copies(insert, nextEntity(insert)), inserted->segments);
    };
    std::uint64_t total = 0;
    for (const std::size_t top : topInserts) {
      // Depth first, children before their block: (block, next insert of it).
      std::vector<std::pair<Block*, std::size_t>> stack;
      Block* root = blockOf(top);
      if (root != nullptr && root->state == 0) {
        root->state = 1;
        stack.emplace_back(root, 0);
      }
      while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next < current->inserts.size()) {
          const std::size_t insert = current->inserts[next++];
          Block* child = blockOf(insert);
          if (child == nullptr || child->state == 2) continue;
          if (child->state == 1) {
            fail(groups_[insert].offset, "a block that inserts itself, through this insert");
          }
          child->state = 1;
          stack.emplace_back(child, 0);
          continue;
        }
        for (const std::size_t insert : current->inserts) {
          current->segments = cappedSum(current->segments, segmentsOf(insert));
        }
        current->state = 2;
        stack.pop_back();
      }
      total = cappedSum(total, segmentsOf(top));
      if (total > kMaxInsertedSegments) {
        fail(groups_[top].offset, "block inserts expand the drawing past " +
                                      std::to_string(kMaxInsertedSegments) +
                                      " segments at this one (the limit)");
      }
    }
  }

  std::string_view text_;
  const std::string& name_;
  const ReadOptions& options_;
  ReadResult& result_;
  detail::TableBuilder build_;
  std::vector<Group> groups_;
  std::vector<double> z_;  // per end, kept when any is not 0
  std::size_t entity_ = 0;
  bool inserts_ = false;  // whether ENTITIES inserts a block
};

}  // namespace

ReadResult ReadDxfSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options) {
  ReadResult result;
  DxfReader(detail::WithoutByteOrderMark(text), name, options, result).read();
  return result;
}

}  // namespace cli
