// The geometry records shared by every part of polyjoin: plain values with no
// routines of their own. Point3D, LineSegment and Polyline are the float
// records of JoinSegments; Coord and Segment the double-precision ones of
// JoinLines and every front end with real data.
#pragma once

#include <array>
#include <vector>

namespace geometry {

// A point in space; the joining reads only x and y and writes z as 0.
struct Point3D {
  float x;
  float y;
  float z;
};

// A straight segment from pts[0] to pts[1].
struct LineSegment {
  std::array<Point3D, 2> pts;
};

// The vertices of a polyline in order; entries added by a resize are (0, 0, 0).
struct Polyline {
  std::vector<Point3D> pts;
};

// A point of real data, never passed through a float.
struct Coord {
  double x;
  double y;
};

// A straight segment from pts[0] to pts[1]. Z, M and attributes stay with the
// caller, indexed by end (2 * segment + 0 or 1), so that 2-D data carries
// nothing it does not use.
struct Segment {
  std::array<Coord, 2> pts;
};

}  // namespace geometry
