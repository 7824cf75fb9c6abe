/*
 * Builds affine maps as three rows of four numbers, chains them and moves points through them.
 * Each factory starts from the identity and overwrites only the entries it needs. Chaining and
 * applying both skip zero factors, because 0 times NaN or infinity is NaN and would spread one
 * such coordinate into the others.
 */
#include "io/dxf/space.h"

#include <cmath>

#include "io/dxf/portable_math.h"

namespace io::dxf {
namespace {

Point3 cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The length must not be 0: 0 / 0 would make every coordinate NaN.
Point3 unit(const Point3& a) {
  const double length = Hypot(a.x, a.y, a.z);  // neither overflows nor underflows
  return {a.x / length, a.y / length, a.z / length};
}

}  // namespace

Affine::Affine() : m_{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}} {}

Affine Affine::OfExtrusion(const Point3& normal) {
  Affine map;
  // Any length along +Z returns before any arithmetic. (0, 0, -1) goes on and gets the x axis (-1,
  // 0, 0) and the y axis (0, 1, 0), which mirrors x.
  if (normal.x == 0 && normal.y == 0 && normal.z > 0) return map;
  const Point3 n = unit(normal);
  // The OCS x axis is perpendicular to the world's Z (or, for a direction
  // close to Z, to the world's Y), so that every program derives the same
  // axes from the direction alone.
  constexpr double kNearZ = 1.0 / 64;
  const Point3 ax = unit(std::abs(n.x) < kNearZ && std::abs(n.y) < kNearZ ? cross({0, 1, 0}, n)
                                                                          : cross({0, 0, 1}, n));
  const Point3 ay = unit(cross(n, ax));
  // The axes become columns, so the OCS point (1, 0, 0) lands on `ax`.
  const Point3 axes[3] = {ax, ay, n};
  for (int column = 0; column < 3; ++column) {
    map.m_[0][column] = axes[column].x;
    map.m_[1][column] = axes[column].y;
    map.m_[2][column] = axes[column].z;
  }
  return map;
}

Affine Affine::Translation(const Point3& offset) {
  Affine map;
  map.m_[0][3] = offset.x;
  map.m_[1][3] = offset.y;
  map.m_[2][3] = offset.z;
  return map;
}

Affine Affine::Scaling(const Point3& factors) {
  Affine map;
  map.m_[0][0] = factors.x;
  map.m_[1][1] = factors.y;
  map.m_[2][2] = factors.z;
  return map;
}

Affine Affine::RotationZ(double degrees) {
  Affine map;
  const CosSin turn = CosSinOfDegrees(degrees);
  map.m_[0][0] = turn.cos;
  map.m_[0][1] = -turn.sin;
  map.m_[1][0] = turn.sin;
  map.m_[1][1] = turn.cos;
  return map;
}

// The matrix product with `outer` on the left; this map's offset passes through outer's factors
// before outer's own is added. A translation by (1, 0, 0) then a scaling by 2 takes the origin to
// (2, 0, 0), in the other order to (1, 0, 0).
Affine Affine::then(const Affine& outer) const {
  Affine map;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      double sum = column == 3 ? outer.m_[row][3] : 0;
      for (int k = 0; k < 3; ++k) {
        if (outer.m_[row][k] != 0 && m_[k][column] != 0) sum += outer.m_[row][k] * m_[k][column];
      }
      map.m_[row][column] = sum;
    }
  }
  return map;
}

Point3 Affine::apply(const Point3& point) const {
  const double in[3] = {point.x, point.y, point.z};
  double out[3];
  for (int row = 0; row < 3; ++row) {
    // Starting from the first term rather than from 0 keeps -0 as it is.
    bool any = false;
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
      if (m_[row][k] == 0) continue;
      const double term = m_[row][k] == 1 ? in[k] : m_[row][k] * in[k];
      sum = any ? sum + term : term;
      any = true;
    }
    // An offset of 0 is not added, since -0 + 0 is +0.
    if (m_[row][3] != 0) sum = any ? sum + m_[row][3] : m_[row][3];
    out[row] = sum;
  }
  return {out[0], out[1], out[2]};
}

// The comparison is exact, so a factor one ulp off 1 is no identity, but -0 passes for 0.
bool Affine::isIdentity() const {
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      if (m_[row][column] != (row == column ? 1 : 0)) return false;
    }
  }
  return true;
}

}  // namespace io::dxf
