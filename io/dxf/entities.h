// One DXF entity read from its groups: LINE, LWPOLYLINE, POLYLINE with its
// VERTEX entities, ARC, CIRCLE, ELLIPSE and SPLINE become lines in their
// block's coordinates (the world's, for the ENTITIES section), curves as
// chords (io/dxf_curves.h); INSERT is what it places; the rest is a kind
// that the drawing skips or leaves out. A malformed entity is an InputError
// at its place. Its segments are counted from its groups before any is made:
// when only counting, none is; when making, they are charged to the bound
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "io/dxf/groups.h"
#include "io/dxf/segment_bound.h"
#include "io/dxf/space.h"

namespace io::dxf {

// An entity's lines: paths of points.
struct Shape {
  std::vector<Point3> points;
  std::vector<std::size_t> ends;  // one past each path's last point

  void clear() {
    points.clear();
    ends.clear();
  }
  void endPath() { ends.push_back(points.size()); }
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

  // From the block's coordinates, whose origin is `base`, to the insert's:
  // the array's spacing is along the rotated axes and not scaled.
  Affine placement(const Point3& base, std::uint64_t column, std::uint64_t row) const;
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
  std::string_view layer;      // group 8
  std::size_t group = 0;       // of the entity's name
  std::size_t offset = 0;      // of the entity's name in the text
  std::uint64_t segments = 0;  // of `shape`, counted whether made or not
  Shape shape;
  Insert insert;
};

class EntityReader {
 public:
  explicit EntityReader(const Groups& groups) : groups_(groups) {}

  // What to do with the segments of the entity read.
  enum class Segments {
    kCount,  // count them only: `shape` stays empty
    kMake,   // make them, charged first to the bound given (if any)
  };

  // Reads the entity at group `at` into `entity` (reusing its storage);
  // returns the group after it (after its VERTEX or ATTRIB entities too).
  std::size_t read(std::size_t at, Entity& entity, bool inBlock, Segments segments,
                   SegmentBound* bound);

 private:
  // Whether to make the `count` segments of the entity being read: charges
  // them to the bound when making.
  bool admit(std::uint64_t count);

  void readLine(std::size_t at, std::size_t end);
  void readLightweightPolyline(std::size_t at, std::size_t end);
  std::size_t readPolyline(std::size_t at, std::size_t end);
  void addPath(bool closed, const Point3& extrusion, std::size_t at);
  void readArc(std::size_t at, std::size_t end, bool circle);
  void readEllipse(std::size_t at, std::size_t end);
  void readSpline(std::size_t at, std::size_t end);
  std::size_t readAttributes(std::size_t at, Insert& insert) const;
  // Moves the points of the shape from `first` on out of the OCS `ocs`.
  void toBlockCoordinates(const Affine& ocs, std::size_t first);

  const Groups& groups_;
  // The entity being read and what to do with it.
  Entity* entity_ = nullptr;
  std::size_t at_ = 0;
  Segments segments_ = Segments::kMake;
  SegmentBound* bound_ = nullptr;
  // Storage reused from entity to entity.
  std::vector<Point3> vertices_;
  std::vector<double> bulges_;
  std::vector<double> knots_;
  std::vector<double> weights_;
};

// Reads the INSERT at group `at` (up to `end`), without its attributes.
void ReadInsert(const Groups& groups, std::size_t at, std::size_t end, Insert& insert);

}  // namespace io::dxf
