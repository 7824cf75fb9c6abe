// LWPOLYLINE and POLYLINE: vertices in the entity's OCS, bulged segments as
// arcs.
#include <optional>

#include "io/dxf/curves.h"
#include "io/dxf/entities.h"

namespace io::dxf {

// The vertices and bulges read into `vertices_` and `bulges_` (each vertex's,
// for the segment it starts) as one path.
void EntityReader::addPath(bool closed, const Point3& extrusion, std::size_t at) {
  const std::vector<Point3>& vertices = vertices_;
  if (vertices.empty()) {
    // Without vertices there is no path to add, and the extrusion is not checked.
    admit(0);
    return;
  }
  // Made before the count is admitted, so a zero extrusion fails even when segments are only
  // counted.
  const Affine ocs = groups_.ocsOf(extrusion, at);
  // Counts over the same vertex pairs and bulges as the making below; the two must stay in step,
  // or the bound is charged for something else. Four vertices give three pairs, and a fourth when
  // closed.
  std::uint64_t count = 0;
  for (std::size_t i = 1; i < vertices.size(); ++i) {
    count += ChordsOfBulge(vertices[i - 1], vertices[i], bulges_[i - 1]);
  }
  // A single vertex has no segment back to itself, even if flagged closed.
  const bool closing = closed && vertices.size() > 1;
  if (closing) count += ChordsOfBulge(vertices.back(), vertices.front(), bulges_.back());
  if (!admit(count)) return;
  Shape& shape = entity_->shape;
  const std::size_t first = shape.points.size();
  shape.points.push_back(vertices.front());
  for (std::size_t i = 1; i < vertices.size(); ++i) {
    AppendBulge(vertices[i - 1], vertices[i], bulges_[i - 1], shape.points);
  }
  if (closing) AppendBulge(vertices.back(), vertices.front(), bulges_.back(), shape.points);
  // A bulge is an arc in the plane of the OCS, so chords are made there and moved afterwards.
  // Starting at `first` leaves earlier paths alone.
  toBlockCoordinates(ocs, first);
  shape.endPath();
}

void EntityReader::readLightweightPolyline(std::size_t at, std::size_t end) {
  std::vector<Point3>& vertices = vertices_;
  vertices.clear();
  bulges_.clear();
  double elevation = 0;
  Point3 extrusion{0, 0, 1};
  // False while the last vertex still waits for its y. It starts true so that the first group 10
  // passes.
  bool haveY = true;
  for (std::size_t i = at + 1; i < end; ++i) {
    const Group& group = groups_[i];
    if (group.code == 10) {
      if (!haveY) groups_.fail(group.offset, "LWPOLYLINE vertex without its y (group 20)");
      vertices.push_back({groups_.number(group), 0, 0});
      // Straight unless a group 42 follows; pushing here keeps both vectors the same length.
      bulges_.push_back(0);
      haveY = false;
    } else if (group.code == 20) {
      // Refuses a y before any x, and also a second y for the same vertex.
      if (vertices.empty() || haveY) {
        groups_.fail(group.offset, "y (group 20) without its x (group 10)");
      }
      vertices.back().y = groups_.number(group);
      haveY = true;
    } else if (group.code == 38) {
      // Applied after the loop, so it holds for vertices read before it too.
      elevation = groups_.number(group, true);
    } else if (group.code == 42) {
      // A vertex's bulge follows its point.
      if (!vertices.empty()) bulges_.back() = groups_.number(group);
    } else {
      groups_.extrusionGroup(group, extrusion);
    }
  }
  if (!haveY) groups_.failAt(at, "LWPOLYLINE vertex without its y (group 20)");
  for (Point3& vertex : vertices) vertex.z = elevation;
  addPath((groups_.flags(at, end) & 1) != 0, extrusion, at);
}

// A POLYLINE and its VERTEX entities up to SEQEND; returns what follows.
std::size_t EntityReader::readPolyline(std::size_t at, std::size_t end) {
  const int polylineFlags = groups_.flags(at, end);
  const bool closed = (polylineFlags & 1) != 0;
  const bool is3d = (polylineFlags & 8) != 0;
  // Meshes are faces, not lines; their vertices are not read.
  const bool mesh = (polylineFlags & (16 | 64)) != 0;
  // Optional, because an elevation of 0 overrides the vertices' z in 2-D while a missing one
  // leaves them.
  std::optional<double> elevation;
  Point3 extrusion{0, 0, 1};
  for (std::size_t i = at + 1; i < end; ++i) {
    if (groups_[i].code == 30) {
      elevation = groups_.number(groups_[i], true);
    } else {
      groups_.extrusionGroup(groups_[i], extrusion);
    }
  }
  vertices_.clear();
  bulges_.clear();
  std::size_t next = end;
  while (next < groups_.size() && groups_[next].value == "VERTEX") {
    const std::size_t vertexEnd = groups_.nextEntity(next);
    if (mesh) {
      // Mesh vertices are still stepped over, so that the SEQEND check below works for meshes too.
      next = vertexEnd;
      continue;
    }
    std::optional<double> x, y;
    double z = 0, bulge = 0;
    for (std::size_t i = next + 1; i < vertexEnd; ++i) {
      if (groups_[i].code == 10) x = groups_.number(groups_[i]);
      if (groups_[i].code == 20) y = groups_.number(groups_[i]);
      if (groups_[i].code == 30) z = groups_.number(groups_[i], true);
      if (groups_[i].code == 42) bulge = groups_.number(groups_[i]);
    }
    if (!x || !y) groups_.failAt(next, "VERTEX without its point (groups 10 and 20)");
    // A spline's frame points steer its curve; only the fitted vertices are
    // on it.
    if ((groups_.flags(next, vertexEnd) & 16) == 0) {
      // A 2-D polyline lies at its elevation.
      vertices_.push_back({*x, *y, is3d || !elevation ? z : *elevation});
      // Segments of a 3-D polyline are straight, so its bulges are dropped.
      bulges_.push_back(is3d ? 0 : bulge);
    }
    next = vertexEnd;
  }
  // Any other entity, or the end of the groups, before SEQEND is an error placed at the POLYLINE.
  if (next >= groups_.size() || groups_[next].value != "SEQEND") {
    groups_.failAt(at, "POLYLINE without its SEQEND");
  }
  if (mesh) {
    entity_->kind = Entity::Kind::kNotALine;
    entity_->type =
        (polylineFlags & 64) != 0 ? "POLYLINE (polyface mesh)" : "POLYLINE (polygon mesh)";
  } else {
    // 3-D vertices are not in an OCS: the default direction leaves them unturned, and the
    // extrusion read is ignored.
    addPath(closed, is3d ? Point3{0, 0, 1} : extrusion, at);
  }
  // Steps over SEQEND and its own groups as well.
  return groups_.nextEntity(next);
}

}  // namespace io::dxf
