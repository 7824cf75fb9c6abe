// Rounding of a coordinate to a count of decimals, as the point keys use it.
#pragma once

#include <cmath>

namespace geometry {

// The float rounded to `decimals` places (0 to 6): the double nearest to
// nearbyint(x * 10^decimals) / 10^decimals. The product is exact for a float,
// halfway cases go to even, and a result of -0 is returned as +0.
inline double RoundToDecimals(float x, int decimals = 2) {
  constexpr double kScale[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
  const double scale = kScale[decimals];
  return std::nearbyint(static_cast<double>(x) * scale) / scale + 0.0;
}

}  // namespace geometry
