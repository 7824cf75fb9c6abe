// ASCII DXF (and binary DXF, read as the ASCII it stands for) as CAD programs
// show the drawing, each entity one feature:
// - LINE; LWPOLYLINE and POLYLINE broken into their segments (closed ones with
//   their closing segment), bulged vertices as arcs; ARC, CIRCLE, ELLIPSE and
//   SPLINE (by its control points; one with fit points only is left out);
//   curves become chords (io/dxf_curves.h). Z comes from LINE's 30 and 31, a 3-D
//   POLYLINE's VERTEX 30, LWPOLYLINE's elevation 38 and a 2-D POLYLINE's 30
//   (its VERTEX 30 when it has none); a drawing whose Z are all 0 (DXF's value
//   when a group is absent) is a 2-D drawing.
// - An entity with an extrusion direction (210, 220, 230) other than (0, 0, 1)
//   is in its object coordinate system and is placed in the world
//   (io/dxf_space.h); LINE, ELLIPSE, SPLINE and a 3-D POLYLINE are in world
//   coordinates already.
// - INSERT draws its block from the BLOCKS section: base point, insertion
//   point, scale, rotation, the column and row array, the insert's own
//   coordinate system, nested inserts to kMostNesting levels; a block that
//   inserts itself is an error. Before anything is drawn, the inserts are
//   counted: together they may give kSegmentsPerByte segments per input
//   byte, at least kLeastInsertSegments and at most kMostInsertSegments in
//   all (an entity that gives none counting as one), so that a small file of
//   nested arrays fails at once, at the insert that passes the bound.
// - Each feature has the field Layer (group 8); a block's entity on layer 0 is
//   on the layer of its insert.
// - Features are numbered in drawing order from 0: each entity of the
//   ENTITIES section takes the next number (also one left out), except that an
//   INSERT is replaced by its block's entities, row by row and column by
//   column, nested inserts likewise. A POLYLINE's VERTEX and SEQEND and an
//   INSERT's ATTRIB belong to their entity.
// - POINT and the filled entities (SOLID, TRACE, 3DFACE, HATCH, and POLYLINE
//   polyface and polygon meshes) are skipped as points and polygons (refused
//   with --strict). Every other entity is left out and named in a warning.
// The file must be whole up to EOF: every section closed and EOF last; what
// follows EOF is ignored.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/dxf_binary.h"
#include "io/dxf_curves.h"
#include "io/dxf_space.h"
#include "io/input_text.h"
#include "io/readers.h"

namespace io {
namespace {

using dxf::Affine;
using dxf::Point3;

constexpr int kMostNesting = 32;
constexpr std::uint64_t kSegmentsPerByte = 64;
constexpr std::uint64_t kLeastInsertSegments = 5'000'000;
constexpr std::uint64_t kMostInsertSegments = std::uint64_t{1} << 27;
// Counts stop growing here, far past any bound, so that they cannot wrap.
constexpr std::uint64_t kCountCeiling = std::uint64_t{1} << 62;

std::uint64_t addCounts(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, kCountCeiling);
}
std::uint64_t multiplyCounts(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kCountCeiling / a ? kCountCeiling : std::min(a * b, kCountCeiling);
}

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

// Block names compare without regard to case, as in CAD programs.
std::string blockKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// An entity's lines: paths of points in its block's coordinates (the
// world's, for the ENTITIES section).
struct Shape {
  std::vector<Point3> points;
  std::vector<std::size_t> ends;  // one past each path's last point

  void clear() {
    points.clear();
    ends.clear();
  }
  void endPath() { ends.push_back(points.size()); }
  std::uint64_t segments() const {
    std::uint64_t count = 0;
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      if (end > begin) count += end - begin - 1;
      begin = end;
    }
    return count;
  }
};

struct Insert {
  std::string_view block;
  Point3 point;
  Point3 scale{1, 1, 1};
  double rotation = 0;  // degrees
  std::uint64_t columns = 1;
  std::uint64_t rows = 1;
  double columnSpacing = 0;
  double rowSpacing = 0;
  Point3 extrusion{0, 0, 1};
  std::size_t attributes = 0;  // ATTRIB entities, text, left out

  std::uint64_t instances() const { return columns * rows; }

  // From the block's coordinates to the insert's: the array's spacing is
  // along the rotated axes and not scaled.
  Affine placement(const Point3& base, std::uint64_t column, std::uint64_t row) const {
    double cosine = 1, sine = 0;
    dxf::CosSinOfDegrees(rotation, cosine, sine);
    Point3 at = point;
    if (column != 0 || row != 0) {
      const double dx = static_cast<double>(column) * columnSpacing;
      const double dy = static_cast<double>(row) * rowSpacing;
      at.x += cosine * dx - sine * dy;
      at.y += sine * dx + cosine * dy;
    }
    return Affine::Translation({-base.x, -base.y, -base.z})
        .then(Affine::Scaling(scale))
        .then(Affine::RotationZ(rotation))
        .then(Affine::Translation(at))
        .then(Affine::OfExtrusion(extrusion));
  }
};

struct Entity {
  enum class Kind {
    kNothing,   // no feature: what a CAD program does not show (ATTDEF in a block)
    kLines,     // `shape`
    kInsert,    // `insert`
    kNotALine,  // a point or an area, `type`
    kLeftOut,   // anything else, `type`
  };
  Kind kind = Kind::kNothing;
  std::string_view type;
  std::string_view layer;  // group 8
  std::size_t offset = 0;  // of the entity's name
  Shape shape;
  Insert insert;
};

struct Block {
  std::string_view name;
  Point3 base;
  bool external = false;
  std::size_t first = 0;  // its entities' groups
  std::size_t end = 0;
  bool read = false;
  std::vector<Entity> entities;
  // Counted once: how much one insert of it gives, and how many levels of
  // blocks it spans (1 with no inserts).
  enum class Count { kNot, kUnderWay, kDone } count = Count::kNot;
  std::uint64_t cost = 0;
  int height = 0;
};

class DxfReader {
 public:
  DxfReader(std::string_view text, const std::string& name, const ReadOptions& options,
            ReadResult& result, std::size_t inputBytes)
      : text_(text),
        name_(name),
        options_(options),
        result_(result),
        build_(result.table),
        inputBytes_(inputBytes) {
    readGroups();
  }

  void read() {
    readSections();
    result_.table.fields.push_back({.name = "Layer", .type = Field::Type::kString});
    countInserts();
    for (const auto& [first, end] : entitySections_) {
      std::size_t at = first;
      while (at < end) {
        if (groups_[at].code != 0) {
          ++at;
          continue;
        }
        at = readEntity(at, scratch_, false);
        draw(scratch_, nullptr, {});
      }
    }
    if (cutOff_) fail(cutOff_->first, cutOff_->second);
    warn();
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

  int integer(const Group& group) const {
    int value = 0;
    const std::string_view text = group.value;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size() || text.empty()) {
      fail(group.offset, "expected a whole number, found " + detail::Quoted(text));
    }
    return value;
  }

  // Groups 210, 220 and 230 into `extrusion`; false for any other group.
  bool extrusionGroup(const Group& group, Point3& extrusion) const {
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

  Affine ocsOf(const Point3& extrusion, std::size_t at) const {
    if (extrusion.x == 0 && extrusion.y == 0 && extrusion.z == 0) {
      fail(groups_[at].offset,
           std::string(groups_[at].value) + " with an extrusion direction (210, 220, 230) of 0");
    }
    return Affine::OfExtrusion(extrusion);
  }

  // Moves the points of `shape` from `first` on out of the OCS of `extrusion`.
  void toBlockCoordinates(const Point3& extrusion, std::size_t at, Shape& shape,
                          std::size_t first) const {
    const Affine ocs = ocsOf(extrusion, at);
    if (ocs.isIdentity()) return;
    for (std::size_t i = first; i < shape.points.size(); ++i) {
      shape.points[i] = ocs.apply(shape.points[i]);
    }
  }

  // The sections: where the ENTITIES are, the blocks of BLOCKS, and whether
  // the file is whole.
  void readSections() {
    bool inSection = false;
    bool sawEof = false;
    std::string_view section;
    std::size_t sectionStart = 0;
    std::size_t sectionFirst = 0;
    constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();
    std::size_t block = kNoBlock;  // the group of the BLOCK being read
    std::size_t at = 0;
    for (; at < groups_.size(); ++at) {
      const Group& group = groups_[at];
      if (group.code != 0) continue;
      if (group.value == "EOF") {
        sawEof = true;
        break;
      }
      if (group.value == "SECTION") {
        inSection = true;
        sectionStart = group.offset;
        sectionFirst = at + 1;
        section = at + 1 < groups_.size() && groups_[at + 1].code == 2 ? groups_[at + 1].value
                                                                       : std::string_view();
        block = kNoBlock;
      } else if (group.value == "ENDSEC") {
        if (block != kNoBlock) fail(groups_[block].offset, "BLOCK without its ENDBLK");
        if (inSection && section == "ENTITIES") entitySections_.emplace_back(sectionFirst, at);
        inSection = false;
        section = {};
      } else if (section == "BLOCKS" && group.value == "BLOCK") {
        if (block != kNoBlock) fail(groups_[block].offset, "BLOCK without its ENDBLK");
        block = at;
      } else if (section == "BLOCKS" && group.value == "ENDBLK" && block != kNoBlock) {
        addBlock(block, at);
        block = kNoBlock;
      }
    }
    // A file cut off in transit still parses; only its end tells, once its
    // entities have been read (a broken one among them is the first error).
    if (inSection && section == "ENTITIES") entitySections_.emplace_back(sectionFirst, at);
    if (inSection) {
      cutOff_ = {sectionStart, "the section that starts here has no ENDSEC: is the file cut off?"};
    } else if (!sawEof) {
      cutOff_ = {text_.size(), "the file ends without EOF: is it cut off?"};
    }
  }

  void addBlock(std::size_t at, std::size_t endBlock) {
    Block block;
    const std::size_t end = nextEntity(at);
    for (std::size_t i = at + 1; i < end; ++i) {
      const Group& group = groups_[i];
      if (group.code == 2 || (group.code == 3 && block.name.empty())) block.name = group.value;
      if (group.code == 10) block.base.x = number(group);
      if (group.code == 20) block.base.y = number(group);
      if (group.code == 30) block.base.z = number(group, true);
    }
    block.external = (flags(at, end) & 4) != 0;
    block.first = end;
    block.end = endBlock;
    // The first definition of a name is the one inserted.
    if (blockIndex_.emplace(blockKey(block.name), blocks_.size()).second) {
      blocks_.push_back(std::move(block));
    }
  }

  Block* findBlock(std::string_view name) {
    const auto found = blockIndex_.find(blockKey(name));
    return found == blockIndex_.end() ? nullptr : &blocks_[found->second];
  }

  void readBlock(Block& block) {
    if (block.read) return;
    block.read = true;
    std::size_t at = block.first;
    while (at < block.end) {
      if (groups_[at].code != 0) {
        ++at;
        continue;
      }
      Entity entity;
      at = readEntity(at, entity, true);
      if (entity.kind != Entity::Kind::kNothing) block.entities.push_back(std::move(entity));
    }
  }

  // Counts what the inserts of the ENTITIES give, before any is drawn.
  void countInserts() {
    const std::uint64_t most =
        std::min(std::max(multiplyCounts(kSegmentsPerByte, inputBytes_), kLeastInsertSegments),
                 kMostInsertSegments);
    std::uint64_t total = 0;
    Insert insert;
    for (const auto& [first, end] : entitySections_) {
      for (std::size_t at = first; at < end; ++at) {
        if (groups_[at].code != 0 || groups_[at].value != "INSERT") continue;
        readInsert(at, nextEntity(at), insert);
        total = addCounts(total, insertCost(insert, groups_[at].offset, 0));
        if (total > most) {
          fail(groups_[at].offset, "block inserts expand to more than " + std::to_string(most) +
                                       " segments (the most for a drawing of this size: " +
                                       std::to_string(kSegmentsPerByte) + " a byte, at least " +
                                       std::to_string(kLeastInsertSegments) + ", at most " +
                                       std::to_string(kMostInsertSegments) + ")");
        }
      }
    }
  }

  // What all the instances of `insert`, met at nesting `level`, give.
  std::uint64_t insertCost(const Insert& insert, std::size_t offset, int level) {
    Block* block = findBlock(insert.block);
    if (block == nullptr || block->external) return 1;
    countBlock(*block, offset, level + 1);
    return multiplyCounts(insert.instances(), std::max<std::uint64_t>(1, block->cost));
  }

  void countBlock(Block& block, std::size_t offset, int level) {
    if (block.count == Block::Count::kUnderWay) {
      fail(offset, "block " + detail::Quoted(block.name) + " inserts itself");
    }
    if (level > kMostNesting ||
        (block.count == Block::Count::kDone && level + block.height - 1 > kMostNesting)) {
      fail(offset, "block inserts nest more than " + std::to_string(kMostNesting) + " levels deep");
    }
    if (block.count == Block::Count::kDone) return;
    block.count = Block::Count::kUnderWay;
    readBlock(block);
    std::uint64_t cost = 0;
    int height = 1;
    for (const Entity& entity : block.entities) {
      if (entity.kind == Entity::Kind::kLines) {
        cost = addCounts(cost, std::max<std::uint64_t>(1, entity.shape.segments()));
      } else if (entity.kind == Entity::Kind::kInsert) {
        cost = addCounts(cost, insertCost(entity.insert, entity.offset, level));
        const Block* inner = findBlock(entity.insert.block);
        if (inner != nullptr && !inner->external) height = std::max(height, 1 + inner->height);
      } else {
        cost = addCounts(cost, 1);
      }
    }
    block.cost = cost;
    block.height = height;
    block.count = Block::Count::kDone;
  }

  // Reads the entity at `at` into `entity`; returns the group after it.
  std::size_t readEntity(std::size_t at, Entity& entity, bool inBlock) {
    const std::size_t end = nextEntity(at);
    const std::string_view type = groups_[at].value;
    entity.kind = Entity::Kind::kLines;
    entity.layer = "0";
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code == 8) entity.layer = groups_[i].value;
    }
    entity.type = type;
    entity.offset = groups_[at].offset;
    entity.shape.clear();
    if (type == "LINE") {
      readLine(at, end, entity.shape);
    } else if (type == "LWPOLYLINE") {
      readLightweightPolyline(at, end, entity.shape);
    } else if (type == "POLYLINE") {
      return readPolyline(at, end, entity);
    } else if (type == "ARC" || type == "CIRCLE") {
      readArc(at, end, entity.shape, type == "CIRCLE");
    } else if (type == "ELLIPSE") {
      readEllipse(at, end, entity.shape);
    } else if (type == "SPLINE") {
      readSpline(at, end, entity);
    } else if (type == "INSERT") {
      entity.kind = Entity::Kind::kInsert;
      readInsert(at, end, entity.insert);
      return readAttributes(end, entity.insert);
    } else if (type == "POINT" || type == "SOLID" || type == "TRACE" || type == "3DFACE" ||
               type == "HATCH") {
      entity.kind = Entity::Kind::kNotALine;
    } else if (inBlock && type == "ATTDEF") {
      // An attribute's definition: its inserts show their ATTRIB instead.
      entity.kind = Entity::Kind::kNothing;
    } else {
      entity.kind = Entity::Kind::kLeftOut;
    }
    return end;
  }

  void readLine(std::size_t at, std::size_t end, Shape& shape) {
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
    shape.points.push_back({*x0, *y0, z0});
    shape.points.push_back({*x1, *y1, z1});
    shape.endPath();
  }

  // A polyline's vertices in its OCS, its bulged segments as arcs, into
  // `shape`; `bulges` holds each vertex's, for the segment it starts.
  void addPath(const std::vector<Point3>& vertices, const std::vector<double>& bulges, bool closed,
               const Point3& extrusion, std::size_t at, Shape& shape) const {
    if (vertices.empty()) return;
    const std::size_t first = shape.points.size();
    shape.points.push_back(vertices.front());
    for (std::size_t i = 1; i < vertices.size(); ++i) {
      dxf::AppendBulge(vertices[i - 1], vertices[i], bulges[i - 1], shape.points);
    }
    if (closed && vertices.size() > 1) {
      dxf::AppendBulge(vertices.back(), vertices.front(), bulges.back(), shape.points);
    }
    toBlockCoordinates(extrusion, at, shape, first);
    shape.endPath();
  }

  void readLightweightPolyline(std::size_t at, std::size_t end, Shape& shape) {
    std::vector<Point3>& vertices = vertices_;
    vertices.clear();
    bulges_.clear();
    double elevation = 0;
    Point3 extrusion{0, 0, 1};
    bool haveY = true;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code == 10) {
        if (!haveY) fail(groups_[i].offset, "LWPOLYLINE vertex without its y (group 20)");
        vertices.push_back({number(groups_[i]), 0, 0});
        bulges_.push_back(0);
        haveY = false;
      } else if (groups_[i].code == 20) {
        if (vertices.empty() || haveY) {
          fail(groups_[i].offset, "y (group 20) without its x (group 10)");
        }
        vertices.back().y = number(groups_[i]);
        haveY = true;
      } else if (groups_[i].code == 38) {
        elevation = number(groups_[i], true);
      } else if (groups_[i].code == 42) {
        // A vertex's bulge follows its point.
        if (!vertices.empty()) bulges_.back() = number(groups_[i]);
      } else {
        extrusionGroup(groups_[i], extrusion);
      }
    }
    if (!haveY) fail(groups_[at].offset, "LWPOLYLINE vertex without its y (group 20)");
    for (Point3& vertex : vertices) vertex.z = elevation;
    addPath(vertices, bulges_, (flags(at, end) & 1) != 0, extrusion, at, shape);
  }

  // Reads a POLYLINE and its VERTEX entities up to SEQEND; returns what follows.
  std::size_t readPolyline(std::size_t at, std::size_t end, Entity& entity) {
    const int polylineFlags = flags(at, end);
    const bool closed = (polylineFlags & 1) != 0;
    const bool is3d = (polylineFlags & 8) != 0;
    // Meshes are faces, not lines; their vertices are not read.
    const bool mesh = (polylineFlags & (16 | 64)) != 0;
    std::optional<double> elevation;
    Point3 extrusion{0, 0, 1};
    for (std::size_t i = at + 1; i < end; ++i) {
      if (groups_[i].code == 30) {
        elevation = number(groups_[i], true);
      } else {
        extrusionGroup(groups_[i], extrusion);
      }
    }
    vertices_.clear();
    bulges_.clear();
    std::size_t next = end;
    while (next < groups_.size() && groups_[next].value == "VERTEX") {
      const std::size_t vertexEnd = nextEntity(next);
      if (mesh) {
        next = vertexEnd;
        continue;
      }
      std::optional<double> x, y;
      double z = 0, bulge = 0;
      for (std::size_t i = next + 1; i < vertexEnd; ++i) {
        if (groups_[i].code == 10) x = number(groups_[i]);
        if (groups_[i].code == 20) y = number(groups_[i]);
        if (groups_[i].code == 30) z = number(groups_[i], true);
        if (groups_[i].code == 42) bulge = number(groups_[i]);
      }
      if (!x || !y) fail(groups_[next].offset, "VERTEX without its point (groups 10 and 20)");
      // A spline's frame points steer its curve; only the fitted vertices are
      // on it.
      if ((flags(next, vertexEnd) & 16) == 0) {
        // A 2-D polyline lies at its elevation.
        vertices_.push_back({*x, *y, is3d || !elevation ? z : *elevation});
        bulges_.push_back(is3d ? 0 : bulge);
      }
      next = vertexEnd;
    }
    if (next >= groups_.size() || groups_[next].value != "SEQEND") {
      fail(groups_[at].offset, "POLYLINE without its SEQEND");
    }
    if (mesh) {
      entity.kind = Entity::Kind::kNotALine;
      entity.type =
          (polylineFlags & 64) != 0 ? "POLYLINE (polyface mesh)" : "POLYLINE (polygon mesh)";
    } else {
      addPath(vertices_, bulges_, closed, is3d ? Point3{0, 0, 1} : extrusion, at, entity.shape);
    }
    return nextEntity(next);
  }

  void readArc(std::size_t at, std::size_t end, Shape& shape, bool circle) {
    std::optional<double> x, y, radius;
    double z = 0, start = 0, stop = 360;
    Point3 extrusion{0, 0, 1};
    for (std::size_t i = at + 1; i < end; ++i) {
      const Group& group = groups_[i];
      if (group.code == 10) x = number(group);
      if (group.code == 20) y = number(group);
      if (group.code == 30) z = number(group, true);
      if (group.code == 40) radius = number(group);
      if (group.code == 50) start = number(group);
      if (group.code == 51) stop = number(group);
      extrusionGroup(group, extrusion);
    }
    if (!x || !y || !radius) {
      fail(groups_[at].offset, std::string(circle ? "CIRCLE" : "ARC") +
                                   " without its center and radius (groups 10, 20 and 40)");
    }
    const std::size_t first = shape.points.size();
    dxf::AppendArc({*x, *y, z}, *radius, circle ? 0 : start,
                   circle ? 360 : dxf::SweepDegrees(start, stop), shape.points);
    toBlockCoordinates(extrusion, at, shape, first);
    shape.endPath();
  }

  void readEllipse(std::size_t at, std::size_t end, Shape& shape) {
    std::optional<double> x, y, majorX, majorY;
    double z = 0, majorZ = 0, ratio = 1, start = 0, stop = 2 * std::numbers::pi;
    Point3 extrusion{0, 0, 1};
    for (std::size_t i = at + 1; i < end; ++i) {
      const Group& group = groups_[i];
      if (group.code == 10) x = number(group);
      if (group.code == 20) y = number(group);
      if (group.code == 30) z = number(group, true);
      if (group.code == 11) majorX = number(group);
      if (group.code == 21) majorY = number(group);
      if (group.code == 31) majorZ = number(group);
      if (group.code == 40) ratio = number(group);
      if (group.code == 41) start = number(group);
      if (group.code == 42) stop = number(group);
      extrusionGroup(group, extrusion);
    }
    if (!x || !y || !majorX || !majorY) {
      fail(groups_[at].offset,
           "ELLIPSE without its center and major axis (groups 10, 20, 11 and 21)");
    }
    ocsOf(extrusion, at);  // checks the direction
    // The minor axis is the major one turned a right angle about the
    // extrusion direction, and shortened by the ratio.
    const double length = std::hypot(extrusion.x, extrusion.y, extrusion.z);
    const Point3 n{extrusion.x / length, extrusion.y / length, extrusion.z / length};
    const Point3 major{*majorX, *majorY, majorZ};
    const Point3 minor{ratio * (n.y * major.z - n.z * major.y),
                       ratio * (n.z * major.x - n.x * major.z),
                       ratio * (n.x * major.y - n.y * major.x)};
    constexpr double kDegrees = 180 / std::numbers::pi;
    dxf::AppendEllipse({*x, *y, z}, major, minor, start * kDegrees,
                       dxf::SweepDegrees(start * kDegrees, stop * kDegrees), shape.points);
    shape.endPath();
  }

  void readSpline(std::size_t at, std::size_t end, Entity& entity) {
    // CAD programs draw splines of degree 1 to 11.
    constexpr int kMostDegree = 11;
    int degree = 3;
    std::vector<double> knots, weights;
    std::vector<Point3>& controls = vertices_;
    controls.clear();
    bool fitPoints = false;
    for (std::size_t i = at + 1; i < end; ++i) {
      const Group& group = groups_[i];
      switch (group.code) {
        case 71:
          degree = integer(group);
          break;
        case 40:
          knots.push_back(number(group));
          break;
        case 41:
          weights.push_back(number(group));
          break;
        case 10:
          controls.push_back({number(group), 0, 0});
          break;
        case 20:
        case 30:
          if (controls.empty()) fail(group.offset, "a control point without its x (group 10)");
          (group.code == 20 ? controls.back().y : controls.back().z) =
              number(group, group.code == 30);
          break;
        case 11:
          fitPoints = true;
          break;
        default:
          break;
      }
    }
    if (controls.empty() && fitPoints) {
      // Drawn through its fit points by a rule of the CAD program's own.
      entity.kind = Entity::Kind::kLeftOut;
      entity.type = "SPLINE (fit points only)";
      return;
    }
    const auto need = [&](bool condition, const std::string& what) {
      if (!condition) fail(groups_[at].offset, "SPLINE " + what);
    };
    need(degree >= 1 && degree <= kMostDegree,
         "of degree " + std::to_string(degree) + ": CAD programs draw 1 to 11");
    const auto p = static_cast<std::size_t>(degree);
    need(controls.size() > p, "of degree " + std::to_string(degree) + " with " +
                                  std::to_string(controls.size()) + " control points (group 10)");
    need(knots.size() == controls.size() + p + 1,
         "of degree " + std::to_string(degree) + " with " + std::to_string(controls.size()) +
             " control points needs " + std::to_string(controls.size() + p + 1) +
             " knots (group 40), not " + std::to_string(knots.size()));
    need(std::is_sorted(knots.begin(), knots.end()), "with knots (group 40) that decrease");
    need(knots[p] < knots[controls.size()], "with no knot span to draw");
    need(weights.empty() || weights.size() == controls.size(),
         "with " + std::to_string(weights.size()) + " weights (group 41) for " +
             std::to_string(controls.size()) + " control points");
    need(std::all_of(weights.begin(), weights.end(), [](double w) { return w > 0; }),
         "with a weight (group 41) that is not positive");
    dxf::AppendSpline(degree, knots, controls, weights, entity.shape.points);
    entity.shape.endPath();
  }

  void readInsert(std::size_t at, std::size_t end, Insert& insert) const {
    insert = Insert{};
    for (std::size_t i = at + 1; i < end; ++i) {
      const Group& group = groups_[i];
      switch (group.code) {
        case 2:
          insert.block = group.value;
          break;
        case 10:
          insert.point.x = number(group);
          break;
        case 20:
          insert.point.y = number(group);
          break;
        case 30:
          insert.point.z = number(group, true);
          break;
        case 41:
          insert.scale.x = number(group);
          break;
        case 42:
          insert.scale.y = number(group);
          break;
        case 43:
          insert.scale.z = number(group);
          break;
        case 50:
          insert.rotation = number(group);
          break;
        case 70:
          insert.columns = static_cast<std::uint64_t>(std::max(1, integer(group)));
          break;
        case 71:
          insert.rows = static_cast<std::uint64_t>(std::max(1, integer(group)));
          break;
        case 44:
          insert.columnSpacing = number(group);
          break;
        case 45:
          insert.rowSpacing = number(group);
          break;
        default:
          extrusionGroup(group, insert.extrusion);
          break;
      }
    }
    ocsOf(insert.extrusion, at);  // checks the direction
  }

  // An INSERT's ATTRIB entities and their SEQEND; returns what follows.
  std::size_t readAttributes(std::size_t at, Insert& insert) const {
    while (at < groups_.size() && groups_[at].value == "ATTRIB") {
      ++insert.attributes;
      at = nextEntity(at);
    }
    if (at < groups_.size() && groups_[at].value == "SEQEND") at = nextEntity(at);
    return at;
  }

  // Adds the feature or features of `entity`, placed by `placement` (none in
  // the ENTITIES section). A block's entity on layer 0 is drawn on the layer
  // of its insert, `insertLayer`, as CAD programs draw it.
  void draw(const Entity& entity, const Affine* placement, std::string_view insertLayer) {
    const std::string_view layer =
        entity.layer == "0" && !insertLayer.empty() ? insertLayer : entity.layer;
    switch (entity.kind) {
      case Entity::Kind::kNothing:
        return;
      case Entity::Kind::kLines: {
        SegmentTable& table = result_.table;
        const std::size_t features = table.featureIds.size();
        build_.startFeature(static_cast<std::int64_t>(entity_++));
        drawShape(entity.shape, placement, entity.offset);
        if (table.featureIds.size() > features) {
          table.values.back().set(0, std::string(layer));
        }
        return;
      }
      case Entity::Kind::kInsert:
        drawInsert(entity.insert, placement, layer);
        return;
      case Entity::Kind::kNotALine:
        ++entity_;
        if (options_.strict) {
          fail(entity.offset,
               std::string(entity.type) + " is not a line (--strict takes lines only)");
        }
        result_.skipped.add(entity.type);
        return;
      case Entity::Kind::kLeftOut:
        ++entity_;
        tally(leftOut_, detail::Printable(entity.type));
        return;
    }
  }

  // Counts a name for a warning; past kMostNames different names, the rest
  // count together, so that a warning stays one readable line.
  static void tally(SkippedGeometries& counts, const std::string& name, std::size_t count = 1) {
    constexpr std::size_t kMostNames = 16;
    const bool known = std::any_of(counts.counts.begin(), counts.counts.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    counts.add(known || counts.counts.size() < kMostNames ? name : "others", count);
  }

  void drawInsert(const Insert& insert, const Affine* parent, std::string_view layer) {
    if (insert.attributes != 0) tally(leftOut_, "ATTRIB", insert.attributes);
    const Block* block = findBlock(insert.block);
    if (block == nullptr || block->external) {
      ++entity_;
      tally(block == nullptr ? missing_ : external_, detail::Quoted(insert.block));
      return;
    }
    for (std::uint64_t row = 0; row < insert.rows; ++row) {
      for (std::uint64_t column = 0; column < insert.columns; ++column) {
        Affine placement = insert.placement(block->base, column, row);
        if (parent != nullptr) placement = placement.then(*parent);
        for (const Entity& entity : block->entities) draw(entity, &placement, layer);
      }
    }
  }

  void drawShape(const Shape& shape, const Affine* placement, std::size_t offset) {
    std::size_t begin = 0;
    for (const std::size_t end : shape.ends) {
      Point3 previous;
      for (std::size_t i = begin; i < end; ++i) {
        const Point3 point =
            placement != nullptr ? placement->apply(shape.points[i]) : shape.points[i];
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || std::isinf(point.z)) {
          fail(offset, "a point of this entity is not finite where the drawing puts it");
        }
        if (i > begin) {
          build_.startPath();
          addSegmentEnds(previous, point);
        }
        previous = point;
      }
      begin = end;
    }
  }

  void addSegmentEnds(const Point3& a, const Point3& b) {
    build_.vertex(a.x, a.y);
    build_.vertex(b.x, b.y);
    z_.push_back(a.z);
    z_.push_back(b.z);
  }

  void warn() {
    if (!leftOut_.empty()) {
      result_.warnings.push_back("left out " + leftOut_.summary() +
                                 ": the DXF reader reads LINE, LWPOLYLINE, POLYLINE, ARC, "
                                 "CIRCLE, ELLIPSE, SPLINE and INSERT");
    }
    if (!missing_.empty()) {
      result_.warnings.push_back("left out inserts of blocks the drawing does not define: " +
                                 missing_.summary());
    }
    if (!external_.empty()) {
      result_.warnings.push_back(
          "left out inserts of external references, blocks drawn in other files: " +
          external_.summary());
    }
  }

  std::string_view text_;
  const std::string& name_;
  const ReadOptions& options_;
  ReadResult& result_;
  detail::TableBuilder build_;
  std::size_t inputBytes_;
  std::vector<Group> groups_;
  std::vector<std::pair<std::size_t, std::size_t>> entitySections_;  // groups
  std::optional<std::pair<std::size_t, std::string>> cutOff_;        // where, and what
  std::vector<Block> blocks_;
  std::unordered_map<std::string, std::size_t> blockIndex_;
  Entity scratch_;  // the entity of the ENTITIES section being read
  std::vector<Point3> vertices_;
  std::vector<double> bulges_;
  std::vector<double> z_;  // per end, kept when any is not 0
  std::size_t entity_ = 0;
  SkippedGeometries leftOut_, missing_, external_;  // counts by name, for warnings
};

}  // namespace

ReadResult ReadDxfSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options) {
  ReadResult result;
  const std::size_t inputBytes = text.size();
  std::string ascii;
  if (IsBinaryDxf(text)) {
    try {
      ascii = AsciiDxfOfBinary(text);
    } catch (const std::runtime_error& error) {
      throw InputError(name + ": " + error.what());
    }
    text = ascii;
  }
  DxfReader(detail::WithoutByteOrderMark(text), name, options, result, inputBytes).read();
  return result;
}

}  // namespace io
