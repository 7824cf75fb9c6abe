// Turns bytes into segments, joins them and checks the result: against the
// plain model for small inputs, and against the joining's invariants always.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/rounding.h"
#include "testing/join_model.h"
#include "testing/random_segments.h"

namespace {

using geometry::LineSegment;
using geometry::Point3D;
using geometry::Polyline;

constexpr std::size_t kModelLimit = 64;

// A coordinate from one byte: a small lattice value, now and then nudged so
// that it still agrees to two decimals, sits on a tie or rounds to -0.
float LatticeCoordinate(std::uint8_t byte) {
  const float whole = static_cast<float>(byte % 5) - 1.0f;
  switch (byte >> 5) {
    case 0:
      return whole + 0.004f;
    case 1:
      return whole - 0.0049f;
    case 2:
      return whole + 0.125f;
    case 3:
      return -0.001f;
    default:
      return whole;
  }
}

std::vector<LineSegment> DecodeSegments(const std::uint8_t* data, std::size_t size) {
  std::vector<LineSegment> segments;
  if (size == 0) return segments;
  const bool rawBits = data[0] % 8 == 0;
  ++data;
  --size;
  const std::size_t stride = rawBits ? 16 : 4;
  for (std::size_t at = 0; at + stride <= size; at += stride) {
    float v[4];
    for (int i = 0; i < 4; ++i) {
      if (rawBits) {
        std::uint32_t bits;
        std::memcpy(&bits, data + at + 4 * i, 4);
        v[i] = std::bit_cast<float>(bits);
      } else {
        v[i] = LatticeCoordinate(data[at + i]);
      }
    }
    const float z = static_cast<float>(at % 3);
    segments.push_back(
        LineSegment{{geometry::MakePoint(v[0], v[1], z), geometry::MakePoint(v[2], v[3], z)}});
  }
  return segments;
}

// A float's bits with every NaN made one, so that equal keys compare equal.
std::uint32_t Canonical(float value) {
  return std::isnan(value) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(value);
}

using PointBits = std::pair<std::uint32_t, std::uint32_t>;

PointBits RoundedPoint(const Point3D& p) {
  return {Canonical(static_cast<float>(geometry::RoundToDecimals(p.x))),
          Canonical(static_cast<float>(geometry::RoundToDecimals(p.y)))};
}

PointBits OutputPoint(const Point3D& p) {
  return {Canonical(p.x), Canonical(p.y)};
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every segment used exactly once, each pair of consecutive points the two
// rounded ends of one segment, and z = 0 throughout.
void CheckInvariants(std::span<const LineSegment> segments, const std::vector<Polyline>& result) {
  std::map<std::pair<PointBits, PointBits>, int> unused;
  for (const LineSegment& s : segments) {
    auto a = RoundedPoint(s.pts[0]);
    auto b = RoundedPoint(s.pts[1]);
    if (b < a) std::swap(a, b);
    ++unused[{a, b}];
  }
  std::size_t items = 0;
  for (const Polyline& polyline : result) {
    Check(polyline.pts.size() >= 2);
    for (const Point3D& p : polyline.pts) Check(std::bit_cast<std::uint32_t>(p.z) == 0);
    for (std::size_t k = 1; k < polyline.pts.size(); ++k) {
      auto a = OutputPoint(polyline.pts[k - 1]);
      auto b = OutputPoint(polyline.pts[k]);
      if (b < a) std::swap(a, b);
      const auto found = unused.find({a, b});
      Check(found != unused.end() && found->second > 0);
      --found->second;
      ++items;
    }
  }
  Check(items == segments.size());
}

bool SameBits(const std::vector<Polyline>& a, const std::vector<Polyline>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!testing_inputs::SamePointBits(a[i].pts, b[i].pts)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<LineSegment> segments = DecodeSegments(data, size);
  std::vector<Polyline> result;
  geometry::JoinSegments(segments, result);
  CheckInvariants(segments, result);
  if (segments.size() <= kModelLimit) {
    std::vector<Polyline> expected;
    model::JoinSegmentsModel(segments, expected);
    Check(SameBits(result, expected));
  }
  return 0;
}
