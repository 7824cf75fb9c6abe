/*
 * Converts segments to GEOS line strings once, in the constructor, so that a timed Merge pays only
 * for feeding them to a LineMerger and merging. Only x and y are carried over.
 */
#include "bench/geos_contender.h"

#include <geos/geom/Coordinate.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/operation/linemerge/LineMerger.h>

namespace bench {

struct GeosLines::Impl {
  // Declared before the lines so that it is destroyed after them, as members go in reverse order.
  geos::geom::GeometryFactory::Ptr factory = geos::geom::GeometryFactory::create();
  std::vector<std::unique_ptr<geos::geom::LineString>> lines;
};

GeosLines::GeosLines(const std::vector<geometry::LineSegment>& segments)
    : impl_(std::make_unique<Impl>()) {
  impl_->lines.reserve(segments.size());
  for (const geometry::LineSegment& s : segments) {
    std::vector<geos::geom::Coordinate> coordinates = {{s.pts[0].x, s.pts[0].y},
                                                       {s.pts[1].x, s.pts[1].y}};
    impl_->lines.push_back(impl_->factory->createLineString(std::move(coordinates)));
  }
}

// Defaulted here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
GeosLines::~GeosLines() = default;

std::size_t GeosLines::Merge() const {
  geos::operation::linemerge::LineMerger merger;
  for (const auto& line : impl_->lines) merger.add(line.get());
  return merger.getMergedLineStrings().size();
}

}  // namespace bench
