// The plain model of Polygonize: the model's end keys, every edge, degree and
// next edge found by scanning all edges, rational arithmetic for every turn,
// area and point in ring, and each hole tested against every shell. Slow on
// purpose; the oracle of the tests.
#pragma once

#include <cstdint>
#include <span>

#include "geometry/polygonize.h"

namespace model {

geometry::Polygons PolygonizeModel(std::span<const geometry::Segment> segments,
                                   const geometry::PolygonizeOptions& options,
                                   std::span<const std::uint32_t> groups = {});

}  // namespace model
