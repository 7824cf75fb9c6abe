/*
 * Turns the groups of one entity into an Entity. read stores the entity, its position, the mode
 * and the bound in members and then picks a reader by type, so those readers work only within a
 * call of read. Each reader here that makes points checks its groups first and asks admit with its
 * segment count; when only counting, it stops there. The index returned is that of the next entity
 * to read.
 */
#include "io/dxf/entities.h"

#include <algorithm>
#include <optional>
#include <string>

#include "io/dxf/portable_math.h"

namespace io::dxf {

Affine Insert::placement(const Point3& base, std::uint64_t column, std::uint64_t row) const {
  Point3 at = point;
  // The first cell stays exactly at the insertion point. For others the spacing turns with the
  // insert but is not scaled: at 90 degrees, column 1 with spacing 10 moves by (0, 10).
  if (column != 0 || row != 0) {
    const CosSin turn = CosSinOfDegrees(rotation);
    const double dx = static_cast<double>(column) * columnSpacing;
    const double dy = static_cast<double>(row) * rowSpacing;
    at.x += turn.cos * dx - turn.sin * dy;
    at.y += turn.sin * dx + turn.cos * dy;
  }
  // The order matters: the base goes to the origin first, so that scaling and rotation act about
  // it, and the extrusion comes last because the insertion point is given in its coordinates. With
  // base (1, 0), scale 2 and insertion point (5, 0), the block's point (3, 0) goes to (2, 0), (4,
  // 0) and then (9, 0).
  return Affine::Translation({-base.x, -base.y, -base.z})
      .then(Affine::Scaling(scale))
      .then(Affine::RotationZ(rotation))
      .then(Affine::Translation(at))
      .then(Affine::OfExtrusion(extrusion));
}

std::size_t EntityReader::read(std::size_t at, Entity& entity, bool inBlock, Segments segments,
                               SegmentBound* bound) {
  entity_ = &entity;
  at_ = at;
  segments_ = segments;
  bound_ = bound;
  const std::size_t end = groups_.nextEntity(at);
  const std::string_view type = groups_[at].value;
  entity.kind = Entity::Kind::kLines;
  // Everything a reader might not set is reset here, because the same Entity can be read twice,
  // first to count and later to make its points. Without a group 8 the layer is "0".
  entity.layer = "0";
  for (std::size_t i = at + 1; i < end; ++i) {
    if (groups_[i].code == 8) entity.layer = groups_[i].value;
  }
  entity.type = type;
  entity.group = at;
  entity.offset = groups_[at].offset;
  entity.segments = 0;
  entity.shape.clear();
  if (type == "LINE") {
    readLine(at, end);
  } else if (type == "LWPOLYLINE") {
    readLightweightPolyline(at, end);
  } else if (type == "POLYLINE") {
    // The vertices of a POLYLINE are entities of their own after it, so its reader says where
    // reading goes on, as readAttributes does for an INSERT.
    return readPolyline(at, end);
  } else if (type == "ARC" || type == "CIRCLE") {
    readArc(at, end, type == "CIRCLE");
  } else if (type == "ELLIPSE") {
    readEllipse(at, end);
  } else if (type == "SPLINE") {
    readSpline(at, end);
  } else if (type == "INSERT") {
    entity.kind = Entity::Kind::kInsert;
    ReadInsert(groups_, at, end, entity.insert);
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

// Records the segment count and tells the reader whether to make the points. A bound, when given,
// is charged before any point is made; without one the points are made uncharged.
bool EntityReader::admit(std::uint64_t count) {
  entity_->segments = count;
  if (segments_ == Segments::kCount) return false;
  if (bound_ != nullptr) bound_->chargeEntity(count, at_);
  return true;
}

void EntityReader::toBlockCoordinates(const Affine& ocs, std::size_t first) {
  // With no change of axes the coordinates stay exactly as they were read.
  if (ocs.isIdentity()) return;
  std::vector<Point3>& points = entity_->shape.points;
  for (std::size_t i = first; i < points.size(); ++i) points[i] = ocs.apply(points[i]);
}

void EntityReader::readLine(std::size_t at, std::size_t end) {
  std::optional<double> x0, y0, x1, y1;
  double z0 = 0, z1 = 0;
  for (std::size_t i = at + 1; i < end; ++i) {
    switch (groups_[i].code) {
      case 10:
        x0 = groups_.number(groups_[i]);
        break;
      case 20:
        y0 = groups_.number(groups_[i]);
        break;
      case 30:
        z0 = groups_.number(groups_[i], true);
        break;
      case 11:
        x1 = groups_.number(groups_[i]);
        break;
      case 21:
        y1 = groups_.number(groups_[i]);
        break;
      case 31:
        z1 = groups_.number(groups_[i], true);
        break;
      default:
        break;
    }
  }
  // A missing X or Y is an error, while a missing Z counts as 0. The optionals keep a coordinate
  // of 0 apart from one that is absent.
  if (!x0 || !y0 || !x1 || !y1) {
    groups_.failAt(at, "LINE without both end points (groups 10, 20, 11 and 21)");
  }
  if (!admit(1)) return;
  Shape& shape = entity_->shape;
  // A LINE's ends are taken as they are, without toBlockCoordinates, as DXF gives them in world
  // coordinates and not in those of the extrusion.
  shape.points.push_back({*x0, *y0, z0});
  shape.points.push_back({*x1, *y1, z1});
  shape.endPath();
}

void ReadInsert(const Groups& groups, std::size_t at, std::size_t end, Insert& insert) {
  // Starts from the defaults, so that nothing of an insert read earlier into the same object
  // remains where a group is absent.
  insert = Insert{};
  for (std::size_t i = at + 1; i < end; ++i) {
    const Group& group = groups[i];
    switch (group.code) {
      case 2:
        insert.block = group.value;
        break;
      case 10:
        insert.point.x = groups.number(group);
        break;
      case 20:
        insert.point.y = groups.number(group);
        break;
      case 30:
        insert.point.z = groups.number(group, true);
        break;
      case 41:
        insert.scale.x = groups.number(group);
        break;
      case 42:
        insert.scale.y = groups.number(group);
        break;
      case 43:
        insert.scale.z = groups.number(group);
        break;
      case 50:
        insert.rotation = groups.number(group);
        break;
      case 70:
        // A count of 0 or less becomes 1, so the insert is drawn at least once. The max must come
        // before the cast, which would make -1 an enormous number of columns.
        insert.columns = static_cast<std::uint64_t>(std::max(1, groups.integer(group)));
        break;
      case 71:
        insert.rows = static_cast<std::uint64_t>(std::max(1, groups.integer(group)));
        break;
      case 44:
        insert.columnSpacing = groups.number(group);
        break;
      case 45:
        insert.rowSpacing = groups.number(group);
        break;
      default:
        groups.extrusionGroup(group, insert.extrusion);
        break;
    }
  }
  groups.ocsOf(insert.extrusion, at);  // checks the direction
}

// An INSERT's ATTRIB entities and their SEQEND; returns what follows.
std::size_t EntityReader::readAttributes(std::size_t at, Insert& insert) const {
  // Goes by the entities that follow, not by a flag on the INSERT. An insert without attributes
  // usually has no SEQEND, so both are optional, and the size is checked first because the input
  // may end here.
  while (at < groups_.size() && groups_[at].value == "ATTRIB") {
    ++insert.attributes;
    at = groups_.nextEntity(at);
  }
  if (at < groups_.size() && groups_[at].value == "SEQEND") at = groups_.nextEntity(at);
  return at;
}

}  // namespace io::dxf
