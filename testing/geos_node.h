// GEOS's noding of segments through its C API, for the test that compares
// NodeSegments with it and for the benchmark. Header only: a consumer links
// GEOS::geos_c.
#pragma once

#include <geos_c.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <vector>

#include "geometry/records.h"

namespace testing_inputs {

// A segment as an undirected pair of points: the smaller (x, y) first.
using Piece = std::array<double, 4>;

inline Piece Undirected(geometry::Coord a, geometry::Coord b) {
  if (b.x < a.x || (b.x == a.x && b.y < a.y)) std::swap(a, b);
  return {a.x + 0.0, a.y + 0.0, b.x + 0.0, b.y + 0.0};
}

// The segments as one GEOS multi line string, built once; Node() runs
// GEOSNode on it.
class GeosNoder {
 public:
  explicit GeosNoder(std::span<const geometry::Segment> segments) : context_(GEOS_init_r()) {
    std::vector<GEOSGeometry*> lines;
    lines.reserve(segments.size());
    for (const geometry::Segment& s : segments) {
      GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(context_, 2, 2);
      for (unsigned i = 0; i < 2; ++i) {
        GEOSCoordSeq_setXY_r(context_, sequence, i, s.pts[i].x, s.pts[i].y);
      }
      lines.push_back(GEOSGeom_createLineString_r(context_, sequence));
    }
    lines_ = GEOSGeom_createCollection_r(context_, GEOS_MULTILINESTRING, lines.data(),
                                         static_cast<unsigned>(lines.size()));
  }
  ~GeosNoder() {
    GEOSGeom_destroy_r(context_, lines_);
    GEOS_finish_r(context_);
  }
  GeosNoder(const GeosNoder&) = delete;
  GeosNoder& operator=(const GeosNoder&) = delete;

  // The noded result's count of line strings.
  std::size_t Node() const {
    GEOSGeometry* noded = GEOSNode_r(context_, lines_);
    if (noded == nullptr) throw std::runtime_error("GEOSNode failed");
    const int count = GEOSGetNumGeometries_r(context_, noded);
    GEOSGeom_destroy_r(context_, noded);
    return static_cast<std::size_t>(count);
  }

  // The noded result as undirected pieces between consecutive vertices, sorted.
  std::vector<Piece> Pieces() const {
    GEOSGeometry* noded = GEOSNode_r(context_, lines_);
    if (noded == nullptr) throw std::runtime_error("GEOSNode failed");
    std::vector<Piece> pieces;
    const int count = GEOSGetNumGeometries_r(context_, noded);
    for (int g = 0; g < count; ++g) {
      const GEOSCoordSequence* sequence =
          GEOSGeom_getCoordSeq_r(context_, GEOSGetGeometryN_r(context_, noded, g));
      unsigned size = 0;
      GEOSCoordSeq_getSize_r(context_, sequence, &size);
      for (unsigned i = 0; i + 1 < size; ++i) {
        geometry::Coord a{}, b{};
        GEOSCoordSeq_getXY_r(context_, sequence, i, &a.x, &a.y);
        GEOSCoordSeq_getXY_r(context_, sequence, i + 1, &b.x, &b.y);
        pieces.push_back(Undirected(a, b));
      }
    }
    GEOSGeom_destroy_r(context_, noded);
    std::sort(pieces.begin(), pieces.end());
    return pieces;
  }

 private:
  GEOSContextHandle_t context_;
  GEOSGeometry* lines_ = nullptr;
};

}  // namespace testing_inputs
