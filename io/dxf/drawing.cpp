/*
 * Walks entities into the result's segment table, a feature for each one that gives segments. The
 * private draw picks the work by kind; an insert goes to drawInsert, which calls draw again for
 * each entity of the block with the placements combined, and shapes end in drawShape. Names left
 * out and the Z of each segment end gather in members along the way. finish turns these into
 * warnings and the Z column and moves the Z values out, so it belongs after the last draw.
 */
#include "io/dxf/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace io::dxf {
namespace {

// Counts a name for a warning; past kMostNames different names, the rest
// count together, so that a warning stays one readable line.
void tally(SkippedGeometries& counts, const std::string& name, std::size_t count = 1) {
  constexpr std::size_t kMostNames = 16;
  // A name already listed goes on counting under itself even when the list is full; only new names
  // go to "others".
  const bool known = std::any_of(counts.counts.begin(), counts.counts.end(),
                                 [&](const auto& entry) { return entry.first == name; });
  counts.add(known || counts.counts.size() < kMostNames ? name : "others", count);
}

}  // namespace

Drawing::Drawing(const Groups& groups, BlockTable& blocks, EntityReader& reader,
                 const ReadOptions& options, ReadResult& result)
    : groups_(groups),
      blocks_(blocks),
      reader_(reader),
      options_(options),
      result_(result),
      build_(result.table) {
  result_.table.fields.push_back({.name = "Layer", .type = Field::Type::kString});
}

void Drawing::draw(const Entity& entity, const Affine* placement, std::string_view insertLayer) {
  // drawInsert receives the layer resolved here, so it passes down through nesting: an insert on
  // layer 0 inside one on layer WALLS gives its own layer 0 entities WALLS as well.
  const std::string_view layer =
      entity.layer == "0" && !insertLayer.empty() ? insertLayer : entity.layer;
  switch (entity.kind) {
    case Entity::Kind::kNothing:
      return;
    case Entity::Kind::kLines: {
      SegmentTable& table = result_.table;
      const std::size_t features = table.featureIds.size();
      // The number is used up even if the shape adds no segment.
      build_.startFeature(static_cast<std::int64_t>(entity_++));
      drawShape(entity.shape, placement, entity.offset);
      // A path of a single point gives no segment. The layer is added only when the shape brought
      // a new feature, as values.back() would otherwise not belong to this entity.
      if (table.featureIds.size() > features) {
        table.values.back().emplace_back(std::string(layer));
      }
      return;
    }
    case Entity::Kind::kInsert:
      // An INSERT takes no number of its own here; the entities drawn for it do.
      drawInsert(entity.insert, placement, layer);
      return;
    case Entity::Kind::kNotALine:
      ++entity_;
      if (options_.strict) {
        groups_.fail(entity.offset,
                     std::string(entity.type) + " is not a line (--strict takes lines only)");
      }
      result_.skipped.add(entity.type);
      return;
    case Entity::Kind::kLeftOut:
      ++entity_;
      tally(leftOut_, scan::Printable(entity.type));
      return;
  }
}

// A block's entities were counted with its inserts; their points are made
// the first time it is drawn.
void Drawing::makeShapes(Block& block) {
  if (block.made) return;
  block.made = true;
  for (Entity& entity : block.entities) {
    if (entity.kind != Entity::Kind::kLines) continue;
    // Reads the entity again from its group index, this time making the points. No bound is
    // passed, so admit charges nothing for them.
    reader_.read(entity.group, entity, true, EntityReader::Segments::kMake, nullptr);
  }
}

void Drawing::drawInsert(const Insert& insert, const Affine* parent, std::string_view layer) {
  // Counted once for each time the insert is drawn, not for each row and column, and also when its
  // block turns out to be missing.
  if (insert.attributes != 0) tally(leftOut_, "ATTRIB", insert.attributes);
  Block* block = blocks_.find(insert.block);
  if (block == nullptr || block->external) {
    ++entity_;
    tally(block == nullptr ? missing_ : external_, scan::Quoted(insert.block));
    return;
  }
  makeShapes(*block);
  for (std::uint64_t row = 0; row < insert.rows; ++row) {
    for (std::uint64_t column = 0; column < insert.columns; ++column) {
      Affine placement = insert.placement(block->base, column, row);
      // The insert's own placement comes first and the parent's second, because the insert stands
      // in the coordinates of the parent's block.
      if (parent != nullptr) placement = placement.then(*parent);
      for (const Entity& entity : block->entities) draw(entity, &placement, layer);
    }
  }
}

void Drawing::drawShape(const Shape& shape, const Affine* placement, std::size_t offset) {
  std::size_t begin = 0;
  // Each entry of `ends` is the index just past a path's last point: with ends 3 and 5, points 0
  // to 2 make two segments and points 3 to 4 one, and nothing joins 2 to 3.
  for (const std::size_t end : shape.ends) {
    Point3 previous;
    for (std::size_t i = begin; i < end; ++i) {
      const Point3 point =
          placement != nullptr ? placement->apply(shape.points[i]) : shape.points[i];
      // Checked after the placement, since scaling can overflow coordinates that were finite in
      // the block. A NaN Z passes where an infinite one fails.
      if (!std::isfinite(point.x) || !std::isfinite(point.y) || std::isinf(point.z)) {
        groups_.fail(offset, "a point of this entity is not finite where the drawing puts it");
      }
      if (i > begin) {
        build_.startPath();
        build_.vertex(previous.x, previous.y);
        build_.vertex(point.x, point.y);
        // Two values a segment, in the order of the two vertices above; z_ must stay in step with
        // them.
        z_.push_back(previous.z);
        z_.push_back(point.z);
      }
      previous = point;
    }
    begin = end;
  }
}

void Drawing::finish() {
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
  // A drawing with Z all 0 is flat: it has no Z to keep.
  SegmentTable& table = result_.table;
  bool anyZ = false;
  // NaN does not count as a height, so a drawing whose Z values are all 0 or NaN stays flat.
  for (const double z : z_) anyZ = anyZ || (z != 0 && !std::isnan(z));
  if (anyZ) {
    table.hasZ = true;
    table.z = std::move(z_);
  }
}

}  // namespace io::dxf
