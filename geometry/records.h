// The geometry records shared by every part of polyjoin: plain values with no
// routines of their own.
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

}  // namespace geometry
