// Where the points of a DXF entity are in the world: an entity given in its
// object coordinate system (OCS) is placed by the arbitrary axis algorithm
// from its extrusion direction, and a block's entities by their INSERT. Both
// are affine maps of 3-D points. A map applies only its non-zero terms, so an
// identity keeps every coordinate bit for bit (also -0), and a NaN Z moves
// into x and y only when the map really mixes Z into them.
#pragma once

#include <cstddef>

namespace io::dxf {

struct Point3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

class Affine {
 public:
  Affine();  // the identity

  // From the OCS of extrusion direction `normal` (any non-zero length) to the
  // world: the arbitrary axis algorithm; (0, 0, 1) gives the identity.
  static Affine OfExtrusion(const Point3& normal);
  static Affine Translation(const Point3& offset);
  static Affine Scaling(const Point3& factors);
  // Counterclockwise about Z, exact at multiples of 90 degrees.
  static Affine RotationZ(double degrees);

  // This map, then `outer`.
  Affine then(const Affine& outer) const;
  Point3 apply(const Point3& point) const;
  bool isIdentity() const;

 private:
  double m_[3][4];  // rows of x, y, z: three factors and the offset
};

}  // namespace io::dxf
