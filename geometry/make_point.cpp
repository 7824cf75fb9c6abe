/*
 * Builds a point from three coordinates, kept exactly as given, unrounded.
 */
#include "geometry/geometry.h"

namespace geometry {

Point3D MakePoint(const float& x, const float& y, const float& z) {
  return Point3D{x, y, z};
}

}  // namespace geometry
