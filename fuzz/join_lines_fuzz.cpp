// JoinLines against its plain model on inputs the fuzzer shapes: the first
// bytes choose the options, the scale (up to the edges of the double range)
// and whether the walk goes by parts on threads, then every byte is one
// coordinate on a small lattice around that scale, with near ties and one-ulp
// neighbours.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "geometry/join_lines.h"
#include "geometry/join_tuning.h"
#include "geometry/parallel.h"
#include "testing/join_lines_model.h"

namespace {

bool Same(const geometry::JoinedLines& a, const geometry::JoinedLines& b) {
  if (a.points.size() != b.points.size()) return false;
  for (std::size_t v = 0; v < a.points.size(); ++v) {
    if (std::bit_cast<std::uint64_t>(a.points[v].x) !=
            std::bit_cast<std::uint64_t>(b.points[v].x) ||
        std::bit_cast<std::uint64_t>(a.points[v].y) !=
            std::bit_cast<std::uint64_t>(b.points[v].y)) {
      return false;
    }
  }
  return a.sources == b.sources && a.offsets == b.offsets && a.closed == b.closed &&
         a.segments == b.segments && a.reversed == b.reversed;
}

// One coordinate from a byte: a lattice position and a small perturbation.
double CoordinateOf(std::uint8_t byte, double base, double step, double unit) {
  const double lattice = base + step * static_cast<double>(byte & 7);
  switch (byte >> 5) {
    case 0:
      return lattice + unit / 2;
    case 1:
      return std::nextafter(lattice + unit / 2, 1e300);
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
  // The last scales are the edges of the double range for the tolerance:
  // squares that overflow, squares that underflow, subnormal steps, and a
  // tiny step far out, where neighbouring doubles are further apart than it.
  constexpr double kBases[] = {0.0, 5000000.37, 13.4050123, 2.5e10, 0.0, 0.0, 0.0, 1e300};
  constexpr double kSteps[] = {1.0, 0.01, 1e-7, 0.5, 1e155, 1e-170, 0x1p-1070, 1e-300};
  const std::uint8_t mode = data[0], flags = data[1], scale = data[2] % 8;
  geometry::LineJoinOptions options;
  int decimals = 2;
  if (mode % 3 == 1) {
    decimals = (mode / 3) % 16;
    options.decimals = decimals;
  } else if (mode % 3 == 2) {
    options.tolerance = kSteps[scale] * (1 + (mode / 3) % 3) / 2;
  }
  options.directed = flags & 1;
  options.splitAtJunctions = flags & 2;
  options.provenance = flags & 4;
  const bool grouped = flags & 8;
  const double unit = std::pow(10.0, -decimals);
  std::vector<geometry::Segment> segments;
  std::vector<std::uint32_t> groups;
  // Four bytes a segment, and a group from the last one's high bits; the
  // model is quadratic, so inputs stay small.
  for (std::size_t at = 3; at + 4 <= size && segments.size() < 48; at += 4) {
    auto c = [&](std::size_t k) {
      return CoordinateOf(data[at + k], kBases[scale], kSteps[scale], unit);
    };
    segments.push_back(
        geometry::Segment{{geometry::Coord{c(0), c(1)}, geometry::Coord{c(2), c(3)}}});
    if (grouped) groups.push_back(data[at + 3] & 1);
  }
  // Now and then through the parted walk on a few threads, which inputs this
  // small would not take on their own: one part a component or several.
  geometry::PartedWalkTuning tuning;
  std::optional<geometry::ScopedThreads> threads;
  if (flags & 16) {
    tuning.fromSegments = 2;
    tuning.partsPerThread = 1 + ((flags >> 5) & 3) * 8;
    tuning.always = true;
    threads.emplace(2 + (flags >> 7));
  }
  const geometry::ScopedPartedWalkTuning parted(tuning);
  const geometry::JoinedLines fast = geometry::JoinLines(segments, options, groups);
  if (!Same(fast, model::JoinLinesModel(segments, options, groups))) std::abort();
  return 0;
}
