// Random 64-bit segments on small lattices around a base value, for the
// differential tests of JoinLines and EndKeys against their plain models.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "geometry/records.h"

namespace testing_inputs {

using geometry::Coord;
using geometry::Segment;

inline Segment LineSeg(double x0, double y0, double x1, double y1) {
  return Segment{{Coord{x0, y0}, Coord{x1, y1}}};
}

// Random inputs around a base value with a step between lattice points, so
// that equal points, junctions, loops, duplicates, zero-length and reversed
// segments occur, together with near ties of the rounding (half a step and
// one unit in the last place either side), -0, values with many digits and
// neighbours exactly one tolerance apart and just over.
struct Scale {
  const char* name;
  double base;
  double step;
};

inline constexpr Scale kScales[] = {
    {"small", 0.0, 1.0},
    {"utm", 5000000.37, 0.01},
    {"lonlat", 13.4050123, 1e-7},
    {"digits", 123.456789012345, 1e-9},
    {"beyond 2^62 when scaled", 2.5e10, 0.5},
    {"whole numbers too large to scale", 3.0e23, 65536.0},
};

inline std::vector<Segment> RandomLines(std::mt19937& random, const Scale& scale, int decimals) {
  const int side = 2 + static_cast<int>(random() % 4);
  const int count = static_cast<int>(random() % 30);
  const double unit = std::pow(10.0, -decimals);
  auto coordinate = [&]() -> double {
    const double lattice = scale.base + scale.step * static_cast<double>(random() % side);
    switch (random() % 10) {
      case 0:
        return lattice + unit / 2;  // a near tie of the rounding
      case 1:
        return std::nextafter(lattice + unit / 2, 1e300);
      case 2:  // just under, so "just over" a distance; never a subnormal next to 0
        return lattice == 0 ? -0.0 : std::nextafter(lattice, -1e300);
      case 3:
        return -0.0 * static_cast<double>(random() % 2) + (scale.base == 0 ? 0.0 : lattice);
      case 4:
        return lattice + scale.step / 3;  // many digits
      default:
        return lattice;
    }
  };
  std::vector<Segment> segments;
  for (int i = 0; i < count; ++i) {
    const int shape = static_cast<int>(random() % 10);
    if (shape == 0 && !segments.empty()) {
      segments.push_back(segments[random() % segments.size()]);
    } else if (shape == 1) {
      const double x = coordinate(), y = coordinate();
      segments.push_back(LineSeg(x, y, x, y));
    } else if (shape == 2 && !segments.empty()) {
      const Segment s = segments[random() % segments.size()];
      segments.push_back(Segment{{s.pts[1], s.pts[0]}});
    } else {
      segments.push_back(LineSeg(coordinate(), coordinate(), coordinate(), coordinate()));
    }
  }
  return segments;
}

}  // namespace testing_inputs
