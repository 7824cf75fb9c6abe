// Polygonize on a grid of 200 x 200 cells (80,400 segments, UTM-sized
// coordinates, shuffled, every other one turned round) against GEOS's
// polygonizer (its C API) and shapely.ops.polygonize on the same segments,
// and against the join alone (JoinLines) on them; and the same but Shapely on
// 100 x 100 cells with an island in each (60,200 segments, 10,000 holes). Each contender's input is
// built before the clock starts; its peak memory is measured in a fresh
// process. Shapely runs in /usr/bin/python3 (bench/polygonize_grid.py), which
// reports its median of five runs.
//
// Usage: polygonize_bench [benchmark flags]; polygonize_bench --peak-of=NAME (internal).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "geometry/join_lines.h"
#include "geometry/polygonize.h"

namespace {

using geometry::Coord;
using geometry::Segment;

constexpr int kCells = 200;
constexpr double kEasting = 500000.37;
constexpr double kNorthing = 5000000.37;

// The grid of kCells x kCells cells; with `islands`, half as many cells a
// side, each with a square island in its middle (a hole each to locate).
std::vector<Segment> Grid(bool islands = false) {
  const int cells = islands ? kCells / 2 : kCells;
  const double side = islands ? 1.0 : 0.5;
  std::vector<Segment> segments;
  auto at = [&](double i, double j) { return Coord{kEasting + side * i, kNorthing + side * j}; };
  for (int i = 0; i <= cells; ++i) {
    for (int j = 0; j <= cells; ++j) {
      if (i < cells) segments.push_back({{at(i, j), at(i + 1, j)}});
      if (j < cells) segments.push_back({{at(i, j), at(i, j + 1)}});
      if (islands && i < cells && j < cells) {
        const Coord corners[] = {at(i + 0.25, j + 0.25), at(i + 0.75, j + 0.25),
                                 at(i + 0.75, j + 0.75), at(i + 0.25, j + 0.75)};
        for (int k = 0; k < 4; ++k) segments.push_back({{corners[k], corners[(k + 1) % 4]}});
      }
    }
  }
  std::mt19937 random(7);
  std::shuffle(segments.begin(), segments.end(), random);
  for (std::size_t i = 0; i < segments.size(); i += 2)
    std::swap(segments[i].pts[0], segments[i].pts[1]);
  return segments;
}

// GEOS's line strings, built once; each run polygonizes them.
class GeosGrid {
 public:
  explicit GeosGrid(const std::vector<Segment>& segments) : context_(GEOS_init_r()) {
    for (const Segment& s : segments) {
      GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(context_, 2, 2);
      for (unsigned i = 0; i < 2; ++i)
        GEOSCoordSeq_setXY_r(context_, sequence, i, s.pts[i].x, s.pts[i].y);
      lines_.push_back(GEOSGeom_createLineString_r(context_, sequence));
    }
  }
  ~GeosGrid() {
    for (GEOSGeometry* line : lines_) GEOSGeom_destroy_r(context_, line);
    GEOS_finish_r(context_);
  }
  GeosGrid(const GeosGrid&) = delete;
  GeosGrid& operator=(const GeosGrid&) = delete;

  int Polygonize() const {
    GEOSGeometry* polygons =
        GEOSPolygonize_r(context_, lines_.data(), static_cast<unsigned>(lines_.size()));
    const int count = GEOSGetNumGeometries_r(context_, polygons);
    GEOSGeom_destroy_r(context_, polygons);
    return count;
  }

 private:
  GEOSContextHandle_t context_;
  std::vector<GEOSGeometry*> lines_;
};

// Each contender: builds its input, then returns a function that runs once.
using Run = std::function<std::size_t()>;
const std::map<std::string, std::function<Run(const std::vector<Segment>&)>>& Contenders() {
  static const std::map<std::string, std::function<Run(const std::vector<Segment>&)>> contenders = {
      {"Polygonize",
       [](const std::vector<Segment>& s) {
         return [&s] { return geometry::Polygonize(s).size(); };
       }},
      {"JoinLines",
       [](const std::vector<Segment>& s) {
         return [&s] { return geometry::JoinLines(s).size(); };
       }},
      {"GEOSPolygonize",
       [](const std::vector<Segment>& s) {
         auto geos = std::make_shared<GeosGrid>(s);
         return [geos] { return static_cast<std::size_t>(geos->Polygonize()); };
       }},
  };
  return contenders;
}

// NAME is "grid/CONTENDER" or "islands/CONTENDER".
int PrintPeakOf(const std::string& name) {
  const std::size_t slash = name.find('/');
  std::vector<Segment> segments;
  Run run;
  return bench::PrintPeakOf(
      [&] {
        segments = Grid(name.substr(0, slash) == "islands");
        run = Contenders().at(name.substr(slash + 1))(segments);
      },
      [&] { benchmark::DoNotOptimize(run()); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string peakOf = "--peak-of=";
  if (argc == 2 && std::string(argv[1]).rfind(peakOf, 0) == 0) {
    return PrintPeakOf(std::string(argv[1]).substr(peakOf.size()));
  }
  static const std::vector<Segment> grid = Grid(), islands = Grid(true);
  for (const auto& [shape, segments] :
       {std::pair<std::string, const std::vector<Segment>*>{"grid", &grid},
        {"islands", &islands}}) {
    for (const auto& [name, make] : Contenders()) {
      const std::string full = shape + "/" + name;
      benchmark::RegisterBenchmark(full.c_str(), [full, make = make,
                                                  segments = segments](benchmark::State& state) {
        const Run run = make(*segments);
        std::size_t made = 0;
        for (auto _ : state) benchmark::DoNotOptimize(made = run());
        state.counters["outputs"] = static_cast<double>(made);
        state.counters["peak_MiB"] = bench::PeakMemoryMiB(full);
      })->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("grid/shapely.ops.polygonize",
                               [](benchmark::State& state) {
                                 const std::string command =
                                     "/usr/bin/python3 '" POLYJOIN_SOURCE_DIR
                                     "/bench/polygonize_grid.py'";
                                 for (auto _ : state) {
                                   double seconds = -1;
                                   FILE* child = ::popen(command.c_str(), "r");
                                   if (child == nullptr || std::fscanf(child, "%lf", &seconds) != 1)
                                     seconds = -1;
                                   if (child != nullptr) ::pclose(child);
                                   if (seconds < 0) {
                                     state.SkipWithError("shapely did not run");
                                     break;
                                   }
                                   state.SetIterationTime(seconds);
                                 }
                               })
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
