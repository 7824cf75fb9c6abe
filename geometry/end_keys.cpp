/*
 * Flattens the result of KeyLines, the same keying JoinLines starts from, so both match ends alike
 * by construction.
 */
#include "geometry/end_keys.h"

#include "geometry/detail/line_keys.h"

namespace geometry {

KeyedEnds EndKeys(std::span<const Segment> segments, const LineJoinOptions& options,
                  std::span<const std::uint32_t> groups) {
  const detail::LineKeys keys = detail::KeyLines(segments, options, groups);
  KeyedEnds out;
  out.key.resize(2 * segments.size());
  for (std::size_t s = 0; s < keys.keyed.ends.size(); ++s) {
    // Segment 3 fills key[6] and key[7].
    out.key[2 * s] = keys.keyed.ends[s].start;
    out.key[2 * s + 1] = keys.keyed.ends[s].end;
  }
  out.points.resize(keys.vertex.size());
  out.sources.resize(keys.vertex.size());
  for (std::size_t k = 0; k < keys.vertex.size(); ++k) {
    out.points[k] = keys.vertex[k].point;
    // Stays as KeyLines set it; JoinLines may move it to a valued end.
    out.sources[k] = keys.vertex[k].source;
  }
  return out;
}

}  // namespace geometry
