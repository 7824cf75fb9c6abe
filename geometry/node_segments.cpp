// Placeholder until the noding engine is merged: the interface links, and a
// call says that this tree lacks it.
#include "geometry/node_segments.h"

#include <stdexcept>

namespace geometry {

NodedSegments NodeSegments(std::span<const Segment>, const NodeOptions&,
                           std::span<const std::uint32_t>) {
  throw std::logic_error("noding is not in this build yet");
}

}  // namespace geometry
