// ARC, CIRCLE, ELLIPSE and SPLINE: their groups read and checked, their
// chords counted, then made (io/dxf_curves.h).
#include <algorithm>
#include <numbers>
#include <optional>
#include <string>

#include "io/dxf/curves.h"
#include "io/dxf/entities.h"
#include "io/dxf/portable_math.h"

namespace io::dxf {

// Everything before admit runs in the counting pass as well as in the making one, so a bad group
// or direction is reported before any point exists. A group that is given twice counts with its
// last value.
void EntityReader::readArc(std::size_t at, std::size_t end, bool circle) {
  std::optional<double> x, y, radius;
  double z = 0, start = 0, stop = 360;
  Point3 extrusion{0, 0, 1};
  for (std::size_t i = at + 1; i < end; ++i) {
    const Group& group = groups_[i];
    if (group.code == 10) x = groups_.number(group);
    if (group.code == 20) y = groups_.number(group);
    if (group.code == 30) z = groups_.number(group, true);
    if (group.code == 40) radius = groups_.number(group);
    if (group.code == 50) start = groups_.number(group);
    if (group.code == 51) stop = groups_.number(group);
    groups_.extrusionGroup(group, extrusion);
  }
  // The optionals tell a missing group from a 0, which is a valid coordinate; Z and the angles
  // have defaults instead.
  if (!x || !y || !radius) {
    groups_.failAt(at, std::string(circle ? "CIRCLE" : "ARC") +
                           " without its center and radius (groups 10, 20 and 40)");
  }
  const Affine ocs = groups_.ocsOf(extrusion, at);
  const double from = circle ? 0 : start;
  // An ARC that passes 0 degrees works out here: from 350 to 10 the sweep is 20, which gives 5
  // chords.
  const double sweep = circle ? 360 : SweepDegrees(start, stop);
  if (!admit(ChordsOf(sweep))) return;
  Shape& shape = entity_->shape;
  const std::size_t first = shape.points.size();
  // Center and Z are still in the entity's own coordinate system at this point; toBlockCoordinates
  // then converts the new points, from index `first` on.
  AppendArc({*x, *y, z}, *radius, from, sweep, shape.points);
  toBlockCoordinates(ocs, first);
  shape.endPath();
}

// Unlike an arc, an ellipse has its center and major axis used as they are read, without the ocs
// transform; the extrusion only decides on which side the minor axis lies.
void EntityReader::readEllipse(std::size_t at, std::size_t end) {
  std::optional<double> x, y, majorX, majorY;
  double z = 0, majorZ = 0, ratio = 1, start = 0, stop = 2 * std::numbers::pi;
  Point3 extrusion{0, 0, 1};
  for (std::size_t i = at + 1; i < end; ++i) {
    const Group& group = groups_[i];
    if (group.code == 10) x = groups_.number(group);
    if (group.code == 20) y = groups_.number(group);
    if (group.code == 30) z = groups_.number(group, true);
    if (group.code == 11) majorX = groups_.number(group);
    if (group.code == 21) majorY = groups_.number(group);
    if (group.code == 31) majorZ = groups_.number(group);
    if (group.code == 40) ratio = groups_.number(group);
    if (group.code == 41) start = groups_.number(group);
    if (group.code == 42) stop = groups_.number(group);
    groups_.extrusionGroup(group, extrusion);
  }
  if (!x || !y || !majorX || !majorY) {
    groups_.failAt(at, "ELLIPSE without its center and major axis (groups 10, 20, 11 and 21)");
  }
  groups_.ocsOf(extrusion, at);  // checks the direction
  constexpr double kDegrees = 180 / std::numbers::pi;
  // Groups 41 and 42 are radians and the curve functions take degrees. The defaults 0 and 2 pi
  // come out as a full ellipse.
  const double from = start * kDegrees;
  const double sweep = SweepDegrees(from, stop * kDegrees);
  if (!admit(ChordsOf(sweep))) return;
  // The minor axis is the major one turned a right angle about the
  // extrusion direction, and shortened by the ratio.
  const double length = Hypot(extrusion.x, extrusion.y, extrusion.z);
  // Made a unit vector so that only the major axis and the ratio set the length of the minor one.
  const Point3 n{extrusion.x / length, extrusion.y / length, extrusion.z / length};
  const Point3 major{*majorX, *majorY, majorZ};
  // The cross product n x major, times the ratio: with n (0, 0, 1), major (2, 0, 0) and ratio 0.5
  // it gives (0, 1, 0).
  const Point3 minor{ratio * (n.y * major.z - n.z * major.y),
                     ratio * (n.z * major.x - n.x * major.z),
                     ratio * (n.x * major.y - n.y * major.x)};
  Shape& shape = entity_->shape;
  AppendEllipse({*x, *y, z}, major, minor, from, sweep, shape.points);
  shape.endPath();
}

// Gathers the groups into buffers, checks degree, counts, knots and weights in an order where each
// check makes the next one's indexing valid, then counts the chords and makes the points.
void EntityReader::readSpline(std::size_t at, std::size_t end) {
  // CAD programs draw splines of degree 1 to 11.
  constexpr int kMostDegree = 11;
  int degree = 3;
  // These three are members reused from spline to spline to save allocations, so they must be
  // cleared before the groups are read.
  std::vector<double>& knots = knots_;
  std::vector<double>& weights = weights_;
  std::vector<Point3>& controls = vertices_;
  knots.clear();
  weights.clear();
  controls.clear();
  bool fitPoints = false;
  for (std::size_t i = at + 1; i < end; ++i) {
    const Group& group = groups_[i];
    switch (group.code) {
      case 71:
        degree = groups_.integer(group);
        break;
      case 40:
        knots.push_back(groups_.number(group));
        break;
      case 41:
        weights.push_back(groups_.number(group));
        break;
      case 10:
        // Group 10 opens a control point, and the 20 and 30 after it fill in the last one opened;
        // hence the failure below when none is open yet.
        controls.push_back({groups_.number(group), 0, 0});
        break;
      case 20:
      case 30:
        if (controls.empty()) {
          groups_.fail(group.offset, "a control point without its x (group 10)");
        }
        (group.code == 20 ? controls.back().y : controls.back().z) =
            groups_.number(group, group.code == 30);
        break;
      case 11:
        fitPoints = true;
        break;
      default:
        break;
    }
  }
  // With control points present, fit points are ignored and the spline is drawn from its controls.
  // This return comes before admit, so the entity's segment count stays 0.
  if (controls.empty() && fitPoints) {
    // Drawn through its fit points by a rule of the CAD program's own.
    entity_->kind = Entity::Kind::kLeftOut;
    entity_->type = "SPLINE (fit points only)";
    return;
  }
  const auto need = [&](bool condition, const std::string& what) {
    if (!condition) groups_.failAt(at, "SPLINE " + what);
  };
  // Comes before the cast to std::size_t, which would turn a negative degree into a huge number.
  need(degree >= 1 && degree <= kMostDegree,
       "of degree " + std::to_string(degree) + ": CAD programs draw 1 to 11");
  const auto p = static_cast<std::size_t>(degree);
  need(controls.size() > p, "of degree " + std::to_string(degree) + " with " +
                                std::to_string(controls.size()) + " control points (group 10)");
  // The evaluation indexes knots up to controls + degree, so the count must match exactly: a cubic
  // with 4 control points needs 4 + 3 + 1 = 8.
  need(knots.size() == controls.size() + p + 1,
       "of degree " + std::to_string(degree) + " with " + std::to_string(controls.size()) +
           " control points needs " + std::to_string(controls.size() + p + 1) +
           " knots (group 40), not " + std::to_string(knots.size()));
  need(std::is_sorted(knots.begin(), knots.end()), "with knots (group 40) that decrease");
  // The curve runs from knots[p] to knots[controls.size()]. When these are equal every span
  // between them is empty and no point would be made. Both indexes are valid only after the count
  // check above.
  need(knots[p] < knots[controls.size()], "with no knot span to draw");
  need(weights.empty() || weights.size() == controls.size(),
       "with " + std::to_string(weights.size()) + " weights (group 41) for " +
           std::to_string(controls.size()) + " control points");
  // Positive weights keep the w that splinePoint divides by above zero.
  need(std::all_of(weights.begin(), weights.end(), [](double w) { return w > 0; }),
       "with a weight (group 41) that is not positive");
  // The same vector gives the count to admit and the steps to AppendSpline, so the points made
  // match the segments counted.
  const std::vector<std::size_t> spanChords = SplineSpanChords(degree, knots, controls);
  if (!admit(SegmentsOfSpline(spanChords))) return;
  AppendSpline(degree, knots, controls, weights, spanChords, entity_->shape.points);
  entity_->shape.endPath();
}

}  // namespace io::dxf
