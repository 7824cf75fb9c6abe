// Keys of 32-bit segments rounded to 0 to 6 decimals, for JoinSegments and
// JoinSegmentsWith. Internal to the joining.
//
// The key text of a coordinate is the shortest decimal that reads back as its
// rounded double, so two texts are equal exactly when the rounded doubles are
// (with every NaN one value, writing "nan", and -0 already rounded to +0); a
// point's text is its two coordinate texts joined by ",", which no coordinate
// text contains. Reading the text back gives the rounded double again, so each
// output coordinate is that double stored as a float.
#pragma once

#include <bit>
#include <span>
#include <vector>

#include "geometry/bit_cast.h"
#include "geometry/detail/join_engine.h"
#include "geometry/point_key_table.h"
#include "geometry/records.h"
#include "geometry/rounding.h"

namespace geometry::detail {

// The segments' keys, and per key its point as the output shows it.
template <typename Index>
struct FloatKeys {
  KeyedSegments<Index> keyed;
  std::vector<Point3D> keyPoint;  // the rounded point, z = 0
};

template <typename Index, int Decimals>
FloatKeys<Index> keyFloatSegmentsTo(std::span<const LineSegment> segments) {
  FloatKeys<Index> result;
  result.keyed.ends.reserve(segments.size());
  result.keyPoint.reserve(2 * segments.size());
  PointKeyTable table(2 * segments.size());
  auto intern = [&](const Point3D& p) {
    const PointKey key{CanonicalBits(RoundToDecimals(p.x, Decimals)),
                       CanonicalBits(RoundToDecimals(p.y, Decimals))};
    const std::uint32_t id = table.Intern(key);
    if (id == result.keyPoint.size()) {
      // The point read back from the key: a NaN reads back as the plain one.
      result.keyPoint.push_back(Point3D{static_cast<float>(BitCast<double>(key.x)),
                                        static_cast<float>(BitCast<double>(key.y)), 0.0f});
    }
    return static_cast<Index>(id);
  };
  for (const LineSegment& segment : segments) {
    const Index start = intern(segment.pts[0]);
    result.keyed.ends.push_back(SegmentEnds<Index>{start, intern(segment.pts[1])});
  }
  result.keyed.keyCount = result.keyPoint.size();
  return result;
}

// Rounds every end point and gives each distinct rounded point a dense id.
template <typename Index>
FloatKeys<Index> KeyFloatSegments(std::span<const LineSegment> segments, int decimals) {
  // A constant count of decimals lets the compiler fold the scale.
  switch (decimals) {
    case 0:
      return keyFloatSegmentsTo<Index, 0>(segments);
    case 1:
      return keyFloatSegmentsTo<Index, 1>(segments);
    case 2:
      return keyFloatSegmentsTo<Index, 2>(segments);
    case 3:
      return keyFloatSegmentsTo<Index, 3>(segments);
    case 4:
      return keyFloatSegmentsTo<Index, 4>(segments);
    case 5:
      return keyFloatSegmentsTo<Index, 5>(segments);
    default:
      return keyFloatSegmentsTo<Index, 6>(segments);
  }
}

}  // namespace geometry::detail
