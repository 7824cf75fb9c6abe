// JoinSegments against the plain model, GEOS's LineMerger and the floor of
// rounding and hashing the keys, on the same inputs.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "demo/sample_segments.h"
#include "geometry/geometry.h"
#include "testing/join_model.h"
#ifdef POLYJOIN_HAVE_GEOS
#include "bench/geos_contender.h"
#endif

namespace {

using geometry::LineSegment;
using geometry::Polyline;
using Segments = std::vector<LineSegment>;

// Times run, which must return a value that depends on its work so that DoNotOptimize keeps it.
// The segments serve only for the counts, so every contender on one input reports its rate per
// input segment, whatever it actually processes.
void Contender(benchmark::State& state, const Segments& segments,
               const std::function<std::size_t()>& run) {
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * segments.size()));
  state.counters["segments"] = static_cast<double>(segments.size());
}

// Inputs outlive every registered benchmark; a deque never moves its elements.
std::deque<Segments> inputs;
#ifdef POLYJOIN_HAVE_GEOS
// GeosLines can be neither copied nor moved, which a deque's emplace_back allows and a vector's
// would not.
std::deque<bench::GeosLines> geosInputs;
#endif

// Stores the input, then registers its contenders. The lambdas run only later, from
// RunSpecifiedBenchmarks, so they capture pointers into the deques or copies, never references to
// this function's locals.
void RegisterInput(const std::string& name, Segments segments, bool withModel) {
  const Segments* input = &inputs.emplace_back(std::move(segments));
  const double junctions = bench::JunctionShare(*input);
  benchmark::RegisterBenchmark(("JoinSegments/" + name).c_str(), [input, junctions](auto& state) {
    Contender(state, *input, [input] {
      std::vector<Polyline> polylines;
      geometry::JoinSegments(*input, polylines);
      return polylines.size();
    });
    state.counters["junction_share"] = junctions;
  });
  benchmark::RegisterBenchmark(("Floor/" + name).c_str(), [input](auto& state) {
    Contender(state, *input, [input] { return bench::HashKeysFloor(*input); });
  });
  // What writing the result alone costs: the same polylines, allocated and filled.
  std::vector<Polyline> result;
  // One untimed join supplies the polyline sizes that OutputOnly reproduces.
  geometry::JoinSegments(*input, result);
  std::vector<std::size_t> sizes;
  for (const Polyline& polyline : result) sizes.push_back(polyline.pts.size());
  // The sizes are copied into the outer lambda because the local vector is gone by the time it
  // runs; the inner one may refer to that copy.
  benchmark::RegisterBenchmark(("OutputOnly/" + name).c_str(), [input, sizes](auto& state) {
    Contender(state, *input, [&sizes] {
      std::vector<Polyline> polylines;
      for (const std::size_t size : sizes) {
        std::vector<geometry::Point3D>& pts = polylines.emplace_back().pts;
        // Reserving first means one allocation per polyline, so regrowth does not inflate the
        // figure.
        pts.reserve(size);
        for (std::size_t k = 0; k < size; ++k) pts.push_back({1.0f, 2.0f, 0.0f});
      }
      return polylines.size();
    });
  });
  if (withModel) {
    benchmark::RegisterBenchmark(("Model/" + name).c_str(), [input](auto& state) {
      Contender(state, *input, [input] {
        std::vector<Polyline> polylines;
        model::JoinSegmentsModel(*input, polylines);
        return polylines.size();
      });
    });
  }
#ifdef POLYJOIN_HAVE_GEOS
  const bench::GeosLines* lines = &geosInputs.emplace_back(*input);
  benchmark::RegisterBenchmark(("GeosLineMerger/" + name).c_str(), [input, lines](auto& state) {
    Contender(state, *input, [lines] { return lines->Merge(); });
  });
#endif
}

}  // namespace

int main(int argc, char** argv) {
  demo::SampleSegments sample;
  demo::FillSampleSegments(sample);
  RegisterInput("sample", Segments(sample.begin(), sample.end()), true);
  for (const std::size_t n : {1000, 4096, 32767}) {
    // The model runs on 1000 and 4096 segments but not on 32767.
    const bool withModel = n <= 4096;
    RegisterInput("chains/" + std::to_string(n), bench::ShuffledChains(n, 200), withModel);
    RegisterInput("lattice/" + std::to_string(n), bench::LatticeSoup(n), withModel);
  }
  // Registration comes first, as only registered benchmarks can be run. All inputs, and the joins
  // for their sizes, are therefore built even when a filter selects few benchmarks.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
