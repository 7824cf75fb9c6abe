// NodeSegments against GEOS's noding (GEOSNode through its C API) on the
// same segments: a 201 x 201 lattice of unit segments (80,400, meeting only
// at their ends), the same lattice as 402 long lines that cross at every
// lattice point, and random long lines crossing everywhere.
//
// Usage: node_bench [benchmark flags].
#include <benchmark/benchmark.h>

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

void Node(benchmark::State& state, const std::vector<Segment>& segments) {
  geometry::NodeOptions options;
  options.crossings = true;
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
#ifdef POLYJOIN_HAVE_GEOS_C
BENCHMARK_CAPTURE(Geos, unit_lattice_80400, kUnit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geos, long_lattice_402, kLong)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geos, random_lines_1000, kRandom)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
