// NodeSegments against GEOS's noding (GEOSNode through its C API) on the
// same segments: a 201 x 201 lattice of unit segments (80,400, meeting only
// at their ends), the same lattice as 402 long lines that cross at every
// lattice point, and random long lines crossing everywhere; then
// NodeSegments alone with its other options: the random lines snap rounded
// to 2 decimals (cm), and 1,000 long diagonals over 40,401 short segments
// with a tolerance that none of them comes within (the tolerance's walk
// along each segment).
//
// Usage: node_bench [benchmark flags].
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "geometry/node_segments.h"
#ifdef POLYJOIN_HAVE_GEOS_C
#include "testing/geos_node.h"
#endif

namespace {

using geometry::Coord;
using geometry::Segment;

constexpr double kEasting = 500000.37;
constexpr double kNorthing = 5000000.37;

std::vector<Segment> UnitLattice() {
  std::vector<Segment> segments;
  for (int i = 0; i <= 200; ++i) {
    for (int j = 0; j < 200; ++j) {
      segments.push_back(
          Segment{{Coord{kEasting + j, kNorthing + i}, Coord{kEasting + j + 1, kNorthing + i}}});
      segments.push_back(
          Segment{{Coord{kEasting + i, kNorthing + j}, Coord{kEasting + i, kNorthing + j + 1}}});
    }
  }
  return segments;
}

std::vector<Segment> LongLattice() {
  std::vector<Segment> segments;
  for (int i = 0; i <= 200; ++i) {
    segments.push_back(
        Segment{{Coord{kEasting, kNorthing + i}, Coord{kEasting + 200, kNorthing + i}}});
    segments.push_back(
        Segment{{Coord{kEasting + i, kNorthing}, Coord{kEasting + i, kNorthing + 200}}});
  }
  return segments;
}

std::vector<Segment> RandomLines(int count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(0, 1000);
  std::vector<Segment> segments;
  for (int i = 0; i < count; ++i) {
    segments.push_back(Segment{{Coord{kEasting + at(random), kNorthing + at(random)},
                                Coord{kEasting + at(random), kNorthing + at(random)}}});
  }
  return segments;
}

// Short segments at the points of a 201 x 201 lattice and 1,000 long
// diagonals over them, 0.03 or more from every end: nothing is near, and
// nothing crosses.
std::vector<Segment> DiagonalsOverPoints() {
  std::vector<Segment> segments;
  for (int i = 0; i <= 200; ++i) {
    for (int j = 0; j <= 200; ++j) {
      segments.push_back(
          Segment{{Coord{kEasting + i, kNorthing + j}, Coord{kEasting + i + 0.05, kNorthing + j}}});
    }
  }
  for (int k = 0; k < 1000; ++k) {
    segments.push_back(Segment{{Coord{kEasting, kNorthing + 0.4 * k - 199.5},
                                Coord{kEasting + 200, kNorthing + 0.4 * k + 0.5}}});
  }
  return segments;
}

geometry::NodeOptions Options(std::optional<int> decimals, std::optional<double> tolerance) {
  geometry::NodeOptions options;
  options.crossings = !tolerance;
  options.decimals = decimals;
  options.tolerance = tolerance;
  return options;
}

void Node(benchmark::State& state, const std::vector<Segment>& segments,
          const geometry::NodeOptions& options = Options({}, {})) {
  std::size_t pieces = 0;
  for (auto _ : state) {
    pieces = geometry::NodeSegments(segments, options).size();
    benchmark::DoNotOptimize(pieces);
  }
  state.counters["segments"] = static_cast<double>(segments.size());
  state.counters["pieces"] = static_cast<double>(pieces);
}

#ifdef POLYJOIN_HAVE_GEOS_C
void Geos(benchmark::State& state, const std::vector<Segment>& segments) {
  const testing_inputs::GeosNoder noder(segments);
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = noder.Node();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["segments"] = static_cast<double>(segments.size());
  state.counters["lines"] = static_cast<double>(lines);
}
#endif

const std::vector<Segment> kUnit = UnitLattice();
const std::vector<Segment> kLong = LongLattice();
const std::vector<Segment> kRandom = RandomLines(1000);

BENCHMARK_CAPTURE(Node, unit_lattice_80400, kUnit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Node, long_lattice_402, kLong)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Node, random_lines_1000, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Node, random_lines_1000_snap_2_decimals, kRandom, Options(2, {}))
    ->Unit(benchmark::kMillisecond);
const std::vector<Segment> kDiagonals = DiagonalsOverPoints();
BENCHMARK_CAPTURE(Node, 1000_diagonals_over_40401_points_tolerance, kDiagonals, Options({}, 0.01))
    ->Unit(benchmark::kMillisecond);
#ifdef POLYJOIN_HAVE_GEOS_C
BENCHMARK_CAPTURE(Geos, unit_lattice_80400, kUnit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geos, long_lattice_402, kLong)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geos, random_lines_1000, kRandom)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
