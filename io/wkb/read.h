// Reading WKB: the line strings of one geometry, straight from its bytes,
// for every front end that is handed WKB (the Shapely bridge, GDAL's Arrow
// batches, the QGIS plugin).
//
// Contract:
// - Read takes one geometry's WKB, ISO or extended (EWKB): 2-D, Z, M or ZM by
//   the ISO thousands or by the EWKB flags, an EWKB SRID skipped, each part in
//   its own byte order. LineStrings go to the visitor as views on their
//   vertices; MultiLineStrings and GeometryCollections give their parts in
//   order, nested at most kMaxDepth deep.
// - Points, Polygons, MultiPoints and MultiPolygons hold no lines: each is
//   walked over and told to the visitor as skipped, by its type code.
// - A type whose layout this does not read (curves, surfaces, unknown codes)
//   stops the reading: Read returns its type code (plain, without Z or M), and
//   the visitor may have had lines of the geometry before it. 0 means all read.
// - Every count is checked against the bytes left before anything is read, so
//   that no input reads out of bounds; WKB that is cut short, longer than its
//   geometry, nested too deeply, of an unknown byte order, or a
//   multi-geometry holding a part of another type is an Error whose message
//   says what is wrong ("ends early"), for the caller to place.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

#include "geometry/bit_cast.h"

namespace io::wkb {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Plain type codes, as both flavours number them.
enum Type : std::uint32_t {
  kPoint = 1,
  kLineString = 2,
  kPolygon = 3,
  kMultiPoint = 4,
  kMultiLineString = 5,
  kMultiPolygon = 6,
  kGeometryCollection = 7,
};

// Collections deeper than this are refused rather than followed: WKB from a
// hostile source must not exhaust the stack.
constexpr int kMaxDepth = 64;

// "Point", "CircularString", ...; "geometry of WKB type 42" for a code
// without a name.
std::string TypeName(std::uint32_t type);

// One line string's vertices where they lie in the WKB, in its byte order.
class LineString {
 public:
  LineString(const unsigned char* vertices, std::size_t size, bool little, bool hasZ, bool hasM)
      : data_(vertices), size_(size), little_(little), hasZ_(hasZ), hasM_(hasM) {}

  std::size_t size() const { return size_; }
  bool hasZ() const { return hasZ_; }
  bool hasM() const { return hasM_; }
  double x(std::size_t i) const { return At(i, 0); }
  double y(std::size_t i) const { return At(i, 1); }
  // NaN where the line string has no such value.
  double z(std::size_t i) const { return hasZ_ ? At(i, 2) : kNoValue; }
  double m(std::size_t i) const { return hasM_ ? At(i, hasZ_ ? 3 : 2) : kNoValue; }

 private:
  static constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
  // Inline: the readers call it for every value of every vertex.
  double At(std::size_t vertex, std::size_t ordinate) const {
    const std::size_t stride = 2 + (hasZ_ ? 1 : 0) + (hasM_ ? 1 : 0);
    std::uint64_t bits = 0;
    std::memcpy(&bits, data_ + 8 * (vertex * stride + ordinate), 8);
    if (little_ != (std::endian::native == std::endian::little)) bits = __builtin_bswap64(bits);
    return geometry::BitCast<double>(bits);
  }

  const unsigned char* data_;
  std::size_t size_;
  bool little_, hasZ_, hasM_;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void Line(const LineString& line) = 0;
  // A part that holds no lines, by its plain type code.
  virtual void Skipped(std::uint32_t type) = 0;
};

// Reads the geometry that fills `bytes` (see the contract above).
std::uint32_t Read(std::span<const unsigned char> bytes, Visitor& visitor);

// The plain type of the geometry `bytes` begins with, from its header alone.
std::uint32_t PlainType(std::span<const unsigned char> bytes);

}  // namespace io::wkb
