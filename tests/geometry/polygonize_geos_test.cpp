// Polygonize against GEOS's polygonizer on inputs where GEOS is exact:
// integer coordinates, noded. The polygons must be the same as sets of rings,
// up to each ring's first vertex and direction, and so must the counts of
// dangles and cut edges.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geometry/polygonize.h"
#include "testing/random_noded.h"

namespace {

using Ring = std::vector<std::pair<double, double>>;  // without its closing vertex
using Polygon = std::pair<Ring, std::vector<Ring>>;   // shell, holes

// The ring from its least vertex, in whichever direction reads least.
Ring Canonical(Ring ring) {
  auto fromLeast = [](Ring r) {
    std::rotate(r.begin(), std::min_element(r.begin(), r.end()), r.end());
    return r;
  };
  // Taken before the reversal below changes ring. The square (0,0), (1,0), (1,1), (0,1) reads
  // (0,0), (0,1), (1,1), (1,0) the other way round, and that is the lesser one, so both directions
  // end up as it.
  Ring forward = fromLeast(ring);
  std::reverse(ring.begin(), ring.end());
  return std::min(forward, fromLeast(ring));
}

std::vector<Polygon> Sorted(std::vector<Polygon> polygons) {
  for (Polygon& p : polygons) {
    p.first = Canonical(p.first);
    for (Ring& hole : p.second) hole = Canonical(hole);
    // The order of the steps matters: holes compare only once they are canonical, and polygons
    // only once their shells and holes are settled.
    std::sort(p.second.begin(), p.second.end());
  }
  std::sort(polygons.begin(), polygons.end());
  return polygons;
}

std::vector<Polygon> Ours(const geometry::Polygons& polygons) {
  std::vector<Polygon> out;
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    Polygon polygon;
    // The first ring of a polygon is its shell, the others are its holes.
    for (std::size_t r = polygons.polygonOffsets[p]; r < polygons.polygonOffsets[p + 1]; ++r) {
      Ring ring;
      // Stops one short of the ring's end, since the last point repeats the first: a square is
      // stored as five points and gives four.
      for (std::size_t v = polygons.ringOffsets[r]; v + 1 < polygons.ringOffsets[r + 1]; ++v) {
        ring.emplace_back(polygons.points[v].x, polygons.points[v].y);
      }
      (r == polygons.polygonOffsets[p] ? polygon.first
                                       : (polygon.second.emplace_back(), polygon.second.back())) =
          std::move(ring);
    }
    out.push_back(std::move(polygon));
  }
  return out;
}

// Owns one GEOS context for all its calls. It cannot be copied, because two objects would finish
// the same context.
class Geos {
 public:
  Geos() : context_(GEOS_init_r()) {}
  ~Geos() { GEOS_finish_r(context_); }
  Geos(const Geos&) = delete;
  Geos& operator=(const Geos&) = delete;

  struct Result {
    std::vector<Polygon> polygons;
    int dangles = 0, cutEdges = 0;
  };

  Result Polygonize(const std::vector<geometry::Segment>& segments) const {
    std::vector<GEOSGeometry*> lines;
    for (const geometry::Segment& s : segments) {
      GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(context_, 2, 2);
      for (unsigned i = 0; i < 2; ++i)
        GEOSCoordSeq_setXY_r(context_, sequence, i, s.pts[i].x, s.pts[i].y);
      // The line string takes over the sequence, as the collection below takes over the lines, so
      // neither is destroyed separately.
      lines.push_back(GEOSGeom_createLineString_r(context_, sequence));
    }
    GEOSGeometry* input = GEOSGeom_createCollection_r(context_, GEOS_MULTILINESTRING, lines.data(),
                                                      static_cast<unsigned>(lines.size()));
    GEOSGeometry *cuts = nullptr, *dangles = nullptr, *invalid = nullptr;
    GEOSGeometry* polygons = GEOSPolygonize_full_r(context_, input, &cuts, &dangles, &invalid);
    Result result;
    result.cutEdges = GEOSGetNumGeometries_r(context_, cuts);
    result.dangles = GEOSGetNumGeometries_r(context_, dangles);
    // The input is noded, so no ring may be invalid; one would be missing from the polygons and
    // make the comparison meaningless.
    EXPECT_EQ(GEOSGetNumGeometries_r(context_, invalid), 0);
    for (int p = 0; p < GEOSGetNumGeometries_r(context_, polygons); ++p) {
      // Points into the collection, as the rings below do, so it is not destroyed here and must be
      // read before the collection is.
      const GEOSGeometry* polygon = GEOSGetGeometryN_r(context_, polygons, p);
      Polygon out;
      out.first = ring(GEOSGetExteriorRing_r(context_, polygon));
      for (int h = 0; h < GEOSGetNumInteriorRings_r(context_, polygon); ++h) {
        out.second.push_back(ring(GEOSGetInteriorRingN_r(context_, polygon, h)));
      }
      result.polygons.push_back(std::move(out));
    }
    // These five are all that the caller owns; destroying input also frees the lines in it.
    for (GEOSGeometry* g : {input, cuts, dangles, invalid, polygons})
      GEOSGeom_destroy_r(context_, g);
    return result;
  }

 private:
  Ring ring(const GEOSGeometry* line) const {
    const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(context_, line);
    unsigned size = 0;
    GEOSCoordSeq_getSize_r(context_, sequence, &size);
    Ring out;
    // Leaves out the closing vertex, as Ours does, so that rotating a ring to its least vertex
    // works the same on both sides.
    for (unsigned i = 0; i + 1 < size; ++i) {
      double x = 0, y = 0;
      GEOSCoordSeq_getXY_r(context_, sequence, i, &x, &y);
      out.emplace_back(x, y);
    }
    return out;
  }

  GEOSContextHandle_t context_;
};

TEST(PolygonizeAgainstGeos, SamePolygonsDanglesAndCutEdges) {
  const Geos geos;
  std::mt19937 random(31);
  std::size_t polygons = 0, holes = 0;
  for (int round = 0; round < 300; ++round) {
    testing_inputs::NodedShape shape;
    shape.columns = 1 + static_cast<int>(random() % 12);
    shape.rows = 1 + static_cast<int>(random() % 12);
    // Each round draws how full the grid is and how many diagonals and islands it has, so sparse
    // inputs with dangles and dense ones with holes both occur.
    shape.keep = std::array{0.5, 0.7, 0.9, 1.0}[random() % 4];
    shape.diagonals = std::array{0.0, 0.2, 0.5}[random() % 3];
    shape.islands = std::array{0.0, 0.3, 0.6}[random() % 3];
    shape.step = 40;  // every coordinate an integer
    const std::vector<geometry::Segment> segments = testing_inputs::RandomNoded(random, shape);
    SCOPED_TRACE("round " + std::to_string(round));
    const geometry::Polygons ours = geometry::Polygonize(segments);
    const Geos::Result theirs = geos.Polygonize(segments);
    ASSERT_EQ(Sorted(Ours(ours)), Sorted(theirs.polygons));
    EXPECT_EQ(static_cast<int>(ours.dangles.size()), theirs.dangles);
    EXPECT_EQ(static_cast<int>(ours.cutEdges.size()), theirs.cutEdges);
    polygons += ours.size();
    // All rings less one shell per polygon. The offsets have one entry more than there are rings,
    // so a round without polygons adds 1 - 1 - 0 = 0.
    holes += ours.ringOffsets.size() - 1 - ours.size();
  }
  // Floors on the totals, so that the test cannot pass by comparing mostly empty results or shapes
  // without holes.
  EXPECT_GT(polygons, 1000u);
  EXPECT_GT(holes, 100u);
}

}  // namespace
