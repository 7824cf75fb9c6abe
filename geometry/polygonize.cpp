// Placeholder until polygon building is merged: the interface links, and a
// call says that this tree lacks it.
#include "geometry/polygonize.h"

#include <stdexcept>

namespace geometry {

Polygons Polygonize(std::span<const Segment>, const PolygonizeOptions&,
                    std::span<const std::uint32_t>) {
  throw std::logic_error("polygon building is not in this build yet");
}

}  // namespace geometry
