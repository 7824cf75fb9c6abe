/*
 * Joins float segments into polylines under options given at run time. The entry checks the
 * options and the segment count, empties the result, then turns the three flags into template
 * arguments, so that each combination runs an engine built for it. There the segments become
 * integer keys, the engine walks those, and each chain it hands over is turned back into points as
 * one polyline.
 */
#include "geometry/join_options.h"

#include <stdexcept>
#include <string>

#include "geometry/detail/float_keys.h"
#include "geometry/detail/join_engine.h"

namespace geometry {

namespace {

// Runs the engine built for these options and collects its chains.
template <bool Directed, bool Split, bool Provenance>
void joinWith(std::span<const LineSegment> segments, int decimals,
              std::vector<JoinedPolyline>& polylines) {
  using Engine = detail::JoinEngine<std::uint32_t, Directed, Split, Provenance>;
  detail::FloatKeys<std::uint32_t> keys =
      detail::KeyFloatSegments<std::uint32_t>(segments, decimals);
  // Only `keyed` is moved out: `keyPoint` stays in `keys`, where the callback reads it during the
  // run.
  Engine engine(std::move(keys.keyed));
  engine.run([&](const typename Engine::Chain& chain) {
    JoinedPolyline& polyline = polylines.emplace_back();
    // One vertex more than items: 3 joined segments give 4 points.
    polyline.pts.reserve(chain.itemCount() + 1);
    chain.forEachKey([&](std::size_t key) { polyline.pts.push_back(keys.keyPoint[key]); });
    polyline.closed = chain.closed();
    if constexpr (Provenance) {
      polyline.segments.reserve(chain.itemCount());
      polyline.reversed.reserve(chain.itemCount());
      chain.forEachItem([&](std::size_t segment, bool reversed) {
        polyline.segments.push_back(segment);
        polyline.reversed.push_back(reversed);
      });
    }
  });
}

}  // namespace

void JoinSegmentsWith(std::span<const LineSegment> segments, const JoinOptions& options,
                      std::vector<JoinedPolyline>& polylines) {
  if (options.decimals < 0 || options.decimals > 6) {
    throw std::invalid_argument("decimals must be 0 to 6, not " + std::to_string(options.decimals));
  }
  constexpr std::size_t kMaxSegments = detail::JoinEngine<std::uint32_t>::kMaxSegments;
  if (segments.size() > kMaxSegments) {
    throw std::overflow_error(std::to_string(segments.size()) + " segments are more than the " +
                              std::to_string(kMaxSegments) + " the joining takes");
  }
  // Cleared only after the checks, so a rejected call leaves the caller's polylines as they were,
  // while an empty input empties them.
  polylines.clear();
  if (segments.empty()) return;
  detail::WithWalkOptions(
      options.directed, options.splitAtJunctions, options.provenance,
      [&](auto directed, auto split, auto provenance) {
        joinWith<decltype(directed)::value, decltype(split)::value, decltype(provenance)::value>(
            segments, options.decimals, polylines);
      });
}

}  // namespace geometry
