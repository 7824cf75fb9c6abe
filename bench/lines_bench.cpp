// JoinLines on a million 64-bit segments: exact, rounded and within a
// tolerance, against the floor of reading the segments and hashing their exact
// keys, and against GEOS's LineMerger on the same coordinates; a hub of
// 200,000 ends crowded into two clusters, within a tolerance against rounded;
// and the exact joining of shuffled chains against chains in order (1 and 5
// million segments) and on one thread against all.
// Each contender's peak memory is measured in a fresh process.
//
// Usage: lines_bench [benchmark flags]; lines_bench --peak-of=NAME (internal).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "geometry/join_lines.h"
#include "geometry/parallel.h"
#include "geometry/point_key_table.h"
#ifdef POLYJOIN_HAVE_GEOS
#include <geos/geom/Coordinate.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/operation/linemerge/LineMerger.h>
#endif

namespace {

using geometry::Coord;
using geometry::Segment;

constexpr std::size_t kSegments = 1'000'000;
constexpr std::size_t kHubSegments = 100'000;
constexpr double kEasting = 500000.37;
constexpr double kNorthing = 5000000.37;

// Chains of 200 segments in UTM-sized coordinates with many digits, shuffled
// (or chain after chain), every other segment turned round.
std::vector<Segment> Chains(double jitter, std::size_t count = kSegments, bool shuffled = true) {
  std::vector<Segment> segments;
  segments.reserve(count);
  std::mt19937 random(42);
  std::uniform_real_distribution<double> shake(-jitter, jitter);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t chain = i / 200, step = i % 200;
    auto at = [&](std::size_t t) {
      return Coord{
          kEasting + 1.25 * static_cast<double>(t),
          kNorthing + 3.5 * static_cast<double>(chain) + 0.75 * static_cast<double>(t % 2)};
    };
    Segment s{{at(step), at(step + 1)}};
    // With a jitter, the ends of neighbouring segments no longer agree exactly.
    s.pts[1].x += shake(random);
    s.pts[1].y += shake(random);
    segments.push_back(s);
  }
  if (shuffled) std::shuffle(segments.begin(), segments.end(), random);
  for (std::size_t i = 0; i < segments.size(); i += 2)
    std::swap(segments[i].pts[0], segments[i].pts[1]);
  return segments;
}

// Random distinct edges of a square lattice, a third of the points junctions.
std::vector<Segment> Lattice() {
  const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(kSegments / 1.02)));
  std::vector<Segment> edges;
  auto point = [](std::size_t x, std::size_t y) {
    return Coord{kEasting + 0.5 * static_cast<double>(x), kNorthing + 0.5 * static_cast<double>(y)};
  };
  for (std::size_t x = 0; x < side; ++x) {
    for (std::size_t y = 0; y < side; ++y) {
      if (x + 1 < side) edges.push_back(Segment{{point(x, y), point(x + 1, y)}});
      if (y + 1 < side) edges.push_back(Segment{{point(x, y), point(x, y + 1)}});
    }
  }
  std::mt19937 random(7);
  std::shuffle(edges.begin(), edges.end(), random);
  edges.resize(std::min(kSegments, edges.size()));
  for (Segment& e : edges) {
    if (random() % 2) std::swap(e.pts[0], e.pts[1]);
  }
  return edges;
}

// A hub: 100,000 segments from (i 1e-9, 0) to (i 1e-9 + 5, 0), so that all
// 200,000 ends lie in two clusters a few micrometres wide, each within a
// tolerance of 1 (and rounding alike to 3 decimals).
std::vector<Segment> Hub() {
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < kHubSegments; ++i) {
    const double x = static_cast<double>(i) * 1e-9;
    segments.push_back(Segment{{Coord{x, 0}, Coord{x + 5, 0}}});
  }
  return segments;
}

const std::vector<Segment>& Input(const std::string& shape) {
  static std::map<std::string, std::vector<Segment>> inputs;
  auto found = inputs.find(shape);
  if (found != inputs.end()) return found->second;
  constexpr std::size_t kLarge = 5 * kSegments;
  std::vector<Segment> made = shape == "lattice"              ? Lattice()
                              : shape == "jittered"           ? Chains(0.0004)
                              : shape == "hub"                ? Hub()
                              : shape == "chains-in-order"    ? Chains(0.0, kSegments, false)
                              : shape == "chains-5M"          ? Chains(0.0, kLarge)
                              : shape == "chains-5M-in-order" ? Chains(0.0, kLarge, false)
                                                              : Chains(0.0);
  return inputs.emplace(shape, std::move(made)).first->second;
}

// The least a joining by exact keys must do: read every end point and insert
// its key into the joining's own flat hash table.
std::size_t HashFloor(const std::vector<Segment>& segments) {
  geometry::PointKeyTable table(2 * segments.size());
  for (const Segment& s : segments) {
    for (const Coord& p : s.pts) {
      table.Intern(
          {std::bit_cast<std::uint64_t>(p.x + 0.0), std::bit_cast<std::uint64_t>(p.y + 0.0)});
    }
  }
  return table.size();
}

#ifdef POLYJOIN_HAVE_GEOS
// The segments as GEOS line strings, made once outside the timing.
struct GeosInput {
  geos::geom::GeometryFactory::Ptr factory = geos::geom::GeometryFactory::create();
  std::vector<std::unique_ptr<geos::geom::LineString>> lines;
};

const GeosInput& GeosLines(const std::string& shape) {
  static std::map<std::string, GeosInput> made;
  auto found = made.find(shape);
  if (found != made.end()) return found->second;
  GeosInput& input = made[shape];
  for (const Segment& s : Input(shape)) {
    std::vector<geos::geom::Coordinate> coordinates = {{s.pts[0].x, s.pts[0].y},
                                                       {s.pts[1].x, s.pts[1].y}};
    input.lines.push_back(input.factory->createLineString(std::move(coordinates)));
  }
  return input;
}

std::size_t GeosMerge(const GeosInput& input) {
  geos::operation::linemerge::LineMerger merger;
  for (const auto& line : input.lines) merger.add(line.get());
  return merger.getMergedLineStrings().size();
}
#endif

// Contender NAME on input SHAPE, as "NAME/SHAPE".
std::size_t RunNamed(const std::string& name, const std::string& shape) {
  const std::vector<Segment>& segments = Input(shape);
  geometry::LineJoinOptions options;
  if (name == "Floor") return HashFloor(segments);
#ifdef POLYJOIN_HAVE_GEOS
  if (name == "GeosLineMerger") return GeosMerge(GeosLines(shape));
#endif
  // The same joining on one thread, against all of them.
  if (name == "ExactOneThread") {
    const geometry::ScopedThreads one(1);
    return geometry::JoinLines(segments, options).size();
  }
  if (name == "Decimals3") options.decimals = 3;
  if (name == "Tolerance") options.tolerance = shape == "hub" ? 1.0 : 0.001;
  return geometry::JoinLines(segments, options).size();
}

// In the fresh process: the input (and for GEOS its line strings) built,
// then one run.
int PrintPeakOf(const std::string& nameAndShape) {
  const auto slash = nameAndShape.find('/');
  const std::string name = nameAndShape.substr(0, slash), shape = nameAndShape.substr(slash + 1);
  return bench::PrintPeakOf(
      [&] {
        Input(shape);
#ifdef POLYJOIN_HAVE_GEOS
        if (name == "GeosLineMerger") GeosLines(shape);
#endif
      },
      [&] { RunNamed(name, shape); });
}

void Register(const std::string& name, const std::string& shape) {
  benchmark::RegisterBenchmark((name + "/" + shape).c_str(), [name,
                                                              shape](benchmark::State& state) {
    Input(shape);
#ifdef POLYJOIN_HAVE_GEOS
    if (name == "GeosLineMerger") GeosLines(shape);
#endif
    state.counters["peak_MiB"] = bench::PeakMemoryMiB(name + "/" + shape);
    for (auto _ : state) benchmark::DoNotOptimize(RunNamed(name, shape));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Input(shape).size()));
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string peakOf = "--peak-of=";
  if (argc == 2 && std::string(argv[1]).rfind(peakOf, 0) == 0) {
    return PrintPeakOf(std::string(argv[1]).substr(peakOf.size()));
  }
  for (const char* shape : {"chains", "lattice", "jittered"}) {
    for (const char* name : {"Exact", "Decimals3", "Tolerance", "Floor", "GeosLineMerger"}) {
#ifndef POLYJOIN_HAVE_GEOS
      if (std::string(name) == "GeosLineMerger") continue;
#endif
      Register(name, shape);
    }
  }
  for (const char* name : {"Exact", "Decimals3", "Tolerance", "Floor"}) Register(name, "hub");
  // Shuffled chains against the same chains in order, where the walk reads
  // memory in sequence; and all threads against one.
  for (const char* shape : {"chains-in-order", "chains-5M", "chains-5M-in-order"})
    Register("Exact", shape);
  Register("ExactOneThread", "chains");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
