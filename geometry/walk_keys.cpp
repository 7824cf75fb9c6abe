/*
 * Runs the join engine's walk on end keys that are already matched: the flat keys are paired into
 * segments, an engine type is picked from the options, and each chain it finds is copied into flat
 * arrays for the sink.
 */
#include "geometry/walk_keys.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "geometry/detail/join_engine.h"

namespace geometry {

void WalkEndKeys(std::vector<std::uint32_t>&& endKeys, std::size_t keyCount,
                 const LineJoinOptions& options, const std::function<void(const KeyChain&)>& sink) {
  const std::size_t segments = endKeys.size() / 2;
  if (segments > detail::JoinEngine<std::uint32_t>::kMaxSegments) {
    throw std::overflow_error("too many segments to walk: " + std::to_string(segments));
  }
  detail::KeyedSegments<std::uint32_t> keyed;
  keyed.keyCount = keyCount;
  keyed.ends.resize(segments);
  // Keys {5, 7, 7, 2} become the segments {5, 7} and {7, 2}, which meet at key 7.
  for (std::size_t s = 0; s < segments; ++s) keyed.ends[s] = {endKeys[2 * s], endKeys[2 * s + 1]};
  // Swapping with an empty vector releases the memory, which clear() would not, so the walk does
  // not hold the keys twice.
  std::vector<std::uint32_t>().swap(endKeys);
  // The items are always recorded: the caller needs each chain's segments.
  detail::WithWalkOptions(
      options.directed, options.splitAtJunctions, false, [&](auto d, auto j, auto) {
        using Engine =
            detail::JoinEngine<std::uint32_t, decltype(d)::value, decltype(j)::value, true>;
        Engine engine(std::move(keyed));
        // Shared by all chains to reuse their capacity. The spans given to the sink point into
        // them, so it must copy what it keeps beyond its call.
        std::vector<std::uint32_t> keys, items;
        std::vector<std::uint8_t> reversed;
        engine.run([&](const typename Engine::Chain& chain) {
          keys.clear();
          items.clear();
          reversed.clear();
          chain.forEachKey([&](std::uint32_t key) { keys.push_back(key); });
          chain.forEachItem([&](std::uint32_t segment, bool turned) {
            items.push_back(segment);
            reversed.push_back(turned ? 1 : 0);
          });
          sink(KeyChain{keys, items, reversed, chain.closed()});
        });
      });
}

}  // namespace geometry
