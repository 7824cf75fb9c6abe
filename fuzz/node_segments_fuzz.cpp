// NodeSegments against its plain model on inputs the fuzzer shapes, and the
// exact planarity of its result: the first bytes choose the options (exact,
// decimals or tolerance; crossings; groups) and the scale (subnormal to
// huge), then every byte is one coordinate on a small lattice around that
// scale, with thirds, half units and one-ulp neighbours, so that ends fall on
// interiors, segments overlap, and crossings need rounding.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "geometry/node_segments.h"
#include "testing/node_segments_model.h"

namespace {

bool Same(const geometry::NodedSegments& a, const geometry::NodedSegments& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int e = 0; e < 2; ++e) {
      const geometry::Coord p = a.segments[i].pts[e], q = b.segments[i].pts[e];
      if (std::bit_cast<std::uint64_t>(p.x) != std::bit_cast<std::uint64_t>(q.x) ||
          std::bit_cast<std::uint64_t>(p.y) != std::bit_cast<std::uint64_t>(q.y)) {
        return false;
      }
    }
  }
  return a.origins == b.origins && a.endSources == b.endSources &&
         a.sourceOffsets == b.sourceOffsets && a.sources == b.sources;
}

double CoordinateOf(std::uint8_t byte, double base, double step, double unit) {
  const double lattice = base + step * static_cast<double>(byte & 7);
  switch (byte >> 5) {
    case 0:
      return lattice + unit / 2;
    case 1:
      return std::nextafter(lattice, 1e300);
    case 2:
      return lattice == 0 ? -0.0 : std::nextafter(lattice, -1e300);
    case 3:
      return lattice + step / 3;
    default:
      return lattice;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  constexpr double kBases[] = {0.0, 5000000.37, 13.4050123, 2.5e10, 0.0, 0.0, 0.0, 1e300};
  constexpr double kSteps[] = {1.0, 0.01, 1e-7, 0.5, 1e155, 1e-170, 0x1p-1070, 1e-300};
  const std::uint8_t mode = data[0], flags = data[1], scale = data[2] % 8;
  geometry::NodeOptions options;
  int decimals = 2;
  if (mode % 3 == 1) {
    decimals = (mode / 3) % 16;
    options.decimals = decimals;
  } else if (mode % 3 == 2) {
    options.tolerance = kSteps[scale] * (1 + (mode / 3) % 3) / 4;
  }
  options.crossings = flags & 1;
  const bool grouped = flags & 2;
  const double unit = std::pow(10.0, -decimals);
  std::vector<geometry::Segment> segments;
  std::vector<std::uint32_t> groups;
  // Four bytes a segment; the model is quadratic (and more, round after
  // round), so inputs stay small.
  for (std::size_t at = 3; at + 4 <= size && segments.size() < 24; at += 4) {
    auto c = [&](std::size_t k) {
      return CoordinateOf(data[at + k], kBases[scale], kSteps[scale], unit);
    };
    segments.push_back(
        geometry::Segment{{geometry::Coord{c(0), c(1)}, geometry::Coord{c(2), c(3)}}});
    if (grouped) groups.push_back(data[at + 3] & 1);
  }
  const geometry::NodedSegments fast = geometry::NodeSegments(segments, options, groups);
  // Rounds that do not settle multiply the pieces, and the model tests every
  // pair of them in rationals each round: past a few hundred it would take
  // minutes for one input.
  if (fast.size() > 200) return 0;
  bool settled = true;
  bool onePass = true;
  if (!Same(fast, model::NodeSegmentsModel(segments, options, groups, &settled, &onePass))) {
    std::abort();
  }
  // Snap rounding on a grid coarser than the doubles is one pass: the check
  // after it finds nothing to node.
  if (options.crossings && options.decimals) {
    double largest = 0;
    for (const geometry::Segment& s : segments) {
      for (const geometry::Coord& p : s.pts) {
        largest = std::max({largest, std::abs(p.x), std::abs(p.y)});
      }
    }
    // Below 2^50 on the input, so that rounding the ends stays below 2^51.
    if (largest * std::pow(10.0, decimals) < 0x1p50 && !onePass) std::abort();
  }
  // A tolerance bends segments to near vertices and may make crossings that
  // only the crossings option nodes. Rounds that hit their cap leave what
  // their last rounding made; after snap rounding they only ever run on a
  // grid about as fine as the doubles.
  if (settled && !model::PlanarityFault(fast, !options.crossings, groups).empty()) std::abort();
  return 0;
}
