// Random segments on small lattices for the differential tests, and the bit
// comparison of their results.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geometry/geometry.h"

namespace testing_inputs {

using geometry::LineSegment;

// Bit equality of two point lists, so that NaNs and the sign of zero count.
inline bool SamePointBits(const std::vector<geometry::Point3D>& a,
                          const std::vector<geometry::Point3D>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    for (const auto field : {&geometry::Point3D::x, &geometry::Point3D::y, &geometry::Point3D::z}) {
      if (std::bit_cast<std::uint32_t>(a[k].*field) != std::bit_cast<std::uint32_t>(b[k].*field)) {
        return false;
      }
    }
  }
  return true;
}

inline LineSegment RandomSeg(float x0, float y0, float x1, float y1, float z) {
  return LineSegment{{geometry::MakePoint(x0, y0, z), geometry::MakePoint(x1, y1, z)}};
}

// Random inputs on small lattices, so that junctions, loops, duplicates,
// zero-length and reversed segments, near-equal values, exact ties and values
// that round to -0 all occur, for rounding to `decimals` places.
inline std::vector<LineSegment> RandomSegments(std::mt19937& random, int decimals = 2) {
  const float unit = std::pow(10.0f, static_cast<float>(-decimals));  // one rounding step
  const float tie = std::ldexp(1.0f, -(decimals + 1));  // exactly half a step past a multiple
  const int side = 2 + static_cast<int>(random() % 5);
  const int count = static_cast<int>(random() % 40);
  auto coordinate = [&]() -> float {
    const float whole = static_cast<float>(static_cast<int>(random() % side) - 1);
    switch (random() % 9) {
      case 0:
        return whole + 0.4f * unit;  // agrees with whole when rounded
      case 1:
        return whole - 0.49f * unit;  // so does this, from below
      case 2:
        return whole * 0.5f;  // halves of the lattice
      case 3:
        return whole + tie;  // an exact tie, which goes to even
      case 4:
        return -0.1f * unit;  // rounds to -0, which is 0
      case 5:                 // now and then a value that is no number
        if (random() % 16 == 0) return std::numeric_limits<float>::quiet_NaN();
        if (random() % 16 == 0) return -std::numeric_limits<float>::infinity();
        return whole;
      default:
        return whole;
    }
  };
  std::vector<LineSegment> segments;
  for (int i = 0; i < count; ++i) {
    const int shape = static_cast<int>(random() % 10);
    if (shape == 0 && !segments.empty()) {
      segments.push_back(segments[random() % segments.size()]);  // duplicate
    } else if (shape == 1) {
      const float x = coordinate(), y = coordinate();
      segments.push_back(RandomSeg(x, y, x, y, 0));  // zero length
    } else if (shape == 2 && !segments.empty()) {
      const LineSegment s = segments[random() % segments.size()];
      segments.push_back(LineSegment{{s.pts[1], s.pts[0]}});  // reversed copy
    } else {
      const float z = static_cast<float>(random() % 3);
      segments.push_back(RandomSeg(coordinate(), coordinate(), coordinate(), coordinate(), z));
    }
  }
  return segments;
}

}  // namespace testing_inputs
