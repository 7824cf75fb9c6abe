// JoinSegments: the engine with 16-bit indices and the 16-bit limits of its
// contract.
#include <string>

#include "geometry/detail/float_keys.h"
#include "geometry/detail/join_engine.h"
#include "geometry/geometry.h"

namespace geometry {
namespace {

// Counts and positions are 16-bit signed values in the contract.
constexpr std::size_t kMaxIndex = 32767;

// Appends one chain's vertices from head to tail as a new polyline. A chain of
// 32767 segments overflows the 16-bit item position after its first 32767
// points are written.
template <typename Chain>
void extractPolyline(const Chain& chain, const std::vector<Point3D>& keyPoint,
                     std::vector<Polyline>& polylines) {
  const std::size_t items = chain.itemCount();
  const std::size_t written = items >= kMaxIndex ? kMaxIndex : items + 1;
  std::vector<Point3D>& pts = polylines.emplace_back().pts;
  pts.reserve(written);
  chain.forEachKey([&](std::size_t key) {
    if (pts.size() < written) pts.push_back(keyPoint[key]);
  });
  if (items >= kMaxIndex) {
    throw std::overflow_error("JoinSegments: a chain of " + std::to_string(items) +
                              " segments overflows the 16-bit item position (at most " +
                              std::to_string(kMaxIndex - 1) + " segments per chain)");
  }
}

}  // namespace

void JoinSegments(std::span<const LineSegment> segments, std::vector<Polyline>& polylines) {
  using Engine = detail::JoinEngine<std::uint16_t>;
  static_assert(Engine::kMaxSegments >= kMaxIndex);
  if (segments.empty()) return;
  if (segments.size() > kMaxIndex) {
    throw std::overflow_error("JoinSegments: " + std::to_string(segments.size()) +
                              " segments overflow the 16-bit segment index (at most " +
                              std::to_string(kMaxIndex) + " segments)");
  }
  detail::FloatKeys<std::uint16_t> keys = detail::KeyFloatSegments<std::uint16_t>(segments, 2);
  Engine engine(std::move(keys.keyed));
  polylines.clear();
  engine.run([&](const Engine::Chain& chain) { extractPolyline(chain, keys.keyPoint, polylines); });
}

}  // namespace geometry
