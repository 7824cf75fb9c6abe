// The plain model of NodeSegments: every vertex tested against every piece
// and every pair of pieces tested for a crossing, in GMP's rationals; under
// decimals every piece tested against every hot pixel's cell (snap
// rounding), then round after round until no rounded crossing bends a piece. Quadratic on purpose;
// the oracle of the tests and the fuzzer. Also the exact check of what any
// noding must give: no interiors that cross or overlap, no vertex on an
// interior.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "geometry/node_segments.h"

namespace model {

// `settled`, when given, tells whether every group's rounds settled before
// their cap (NodeSegments keeps the same cap); `onePass`, whether snap
// rounding (crossings under decimals) left nothing for the rounds after it.
geometry::NodedSegments NodeSegmentsModel(std::span<const geometry::Segment> segments,
                                          const geometry::NodeOptions& options,
                                          std::span<const std::uint32_t> groups = {},
                                          bool* settled = nullptr, bool* onePass = nullptr);

// The first fault of `noded` as a sentence, or "" when it has none: two output
// segments of one group (`groups` is the input's, read through the origins)
// whose interiors overlap, or cross unless `crossingsAllowed`, or an output
// vertex on the interior of an output segment.
std::string PlanarityFault(const geometry::NodedSegments& noded, bool crossingsAllowed,
                           std::span<const std::uint32_t> groups = {});

}  // namespace model
