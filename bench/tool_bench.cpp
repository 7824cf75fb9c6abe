// The command-line tool's whole path (read WKT, join, write WKT) on a million
// segments (shuffled chains, and a lattice's network), and its read, join and
// write apart, against the same path done
// with GEOS (WKTReader, LineMerger, WKTWriter), GEOS's merge alone, and the
// floor of reading the text and parsing every number in it with fast_float;
// then the same segments read from GeoJSON (a FeatureCollection, by the reader
// and by its slow reference, and a sequence) and the whole path from GeoJSON.
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/peak_memory.h"
#include "geometry/join_lines.h"
#include "geometry/number_text.h"
#include "io/geojson/detail/readers.h"
#include "io/readers.h"
#include "io/writers.h"
#ifdef POLYJOIN_HAVE_GEOS
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKTReader.h>
#include <geos/io/WKTWriter.h>
#include <geos/operation/linemerge/LineMerger.h>
#endif

namespace {

constexpr std::size_t kSegments = 1'000'000;

// The chains' lattice points as projected metres with centimetres, the digits
// of real survey data: each value is the double nearest its decimal text, so
// that both ends of a joint are equal as read.
double Metres(double lattice, double base) {
  return (base * 100 + lattice * 100 + 37) / 100;
}

std::string ToWkt(const io::SegmentTable& table) {
  std::string text;
  for (const geometry::Segment& s : table.segments) {
    text += "LINESTRING (";
    geometry::AppendNumberText(text, s.pts[0].x);
    text += ' ';
    geometry::AppendNumberText(text, s.pts[0].y);
    text += ", ";
    geometry::AppendNumberText(text, s.pts[1].x);
    text += ' ';
    geometry::AppendNumberText(text, s.pts[1].y);
    text += ")\n";
  }
  return text;
}

struct Input {
  std::string wkt;
  io::SegmentTable table;        // as the reader gives it
  geometry::JoinedLines joined;  // as the join gives it
};

// Shuffled chains of 200, many components; or a lattice's random edges, one
// network with a third of its points junctions.
enum class Shape { kChains, kLattice };

Input MakeInput(Shape shape) {
  Input made;
  const auto segments = shape == Shape::kChains ? bench::ShuffledChains(kSegments, 200)
                                                : bench::LatticeSoup(kSegments);
  for (const geometry::LineSegment& s : segments) {
    made.table.segments.push_back(
        {{geometry::Coord{Metres(s.pts[0].x, 500000), Metres(s.pts[0].y, 5000000)},
          geometry::Coord{Metres(s.pts[1].x, 500000), Metres(s.pts[1].y, 5000000)}}});
  }
  made.wkt = ToWkt(made.table);
  made.table = io::wkt::ReadWktSegments(made.wkt, "input").table;
  made.joined = geometry::JoinLines(made.table.segments);
  return made;
}

const Input& TheInput(Shape shape = Shape::kChains) {
  if (shape == Shape::kLattice) {
    static const Input lattice = MakeInput(Shape::kLattice);
    return lattice;
  }
  static const Input chains = MakeInput(Shape::kChains);
  return chains;
}

// A contender's name with the shape of its input: "PolyjoinPath" runs on the
// chains, "PolyjoinPath/lattice" on the lattice.
Shape ShapeOf(const std::string& name) {
  return name.ends_with("/lattice") ? Shape::kLattice : Shape::kChains;
}

// The same segments as a GeoJSON FeatureCollection, one Feature each with an
// id, as GIS tools write them; and as a GeoJSON sequence, one a line.
struct GeoJsonInput {
  std::string collection;
  std::string sequence;
};

const GeoJsonInput& TheGeoJsonInput() {
  static const GeoJsonInput input = [] {
    GeoJsonInput made;
    std::string& seq = made.sequence;
    std::size_t id = 0;
    for (const geometry::Segment& s : TheInput().table.segments) {
      seq += R"({"type":"Feature","properties":{"id":)";
      seq += std::to_string(id++);
      seq += R"(},"geometry":{"type":"LineString","coordinates":[[)";
      geometry::AppendNumberText(seq, s.pts[0].x);
      seq += ',';
      geometry::AppendNumberText(seq, s.pts[0].y);
      seq += "],[";
      geometry::AppendNumberText(seq, s.pts[1].x);
      seq += ',';
      geometry::AppendNumberText(seq, s.pts[1].y);
      seq += "]]}}\n";
    }
    made.collection = io::geojson::detail::CollectionOfSequence(seq);
    return made;
  }();
  return input;
}

std::size_t PolyjoinPath(const std::string& wkt) {
  const io::ReadResult read = io::wkt::ReadWktSegments(wkt, "input");
  const geometry::JoinedLines lines = geometry::JoinLines(read.table.segments);
  std::string out;
  io::WritePolylines(io::Format::kWkt, io::Drawing{read.table, lines, false}, out);
  return out.size();
}

std::size_t PolyjoinRead(const std::string& wkt) {
  return io::wkt::ReadWktSegments(wkt, "input").table.segments.size();
}

std::size_t PolyjoinJoin(const io::SegmentTable& table) {
  return geometry::JoinLines(table.segments).size();
}

std::size_t PolyjoinWrite(const Input& input) {
  std::string out;
  io::WritePolylines(io::Format::kWkt, io::Drawing{input.table, input.joined, false}, out);
  return out.size();
}

// The least any reader of the text must do: pass over every byte and parse
// every number in it with fast_float.
std::size_t ParseNumbersFloor(const std::string& text) {
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  double sum = 0;
  std::size_t count = 0;
  while (at < end) {
    const char c = *at;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      double value = 0;
      const auto result = fast_float::from_chars(at, end, value);
      if (result.ptr == at) {
        ++at;
        continue;
      }
      sum += value;
      ++count;
      at = result.ptr;
    } else {
      ++at;
    }
  }
  benchmark::DoNotOptimize(sum);
  return count;
}

#ifdef POLYJOIN_HAVE_GEOS
std::size_t GeosPath(const std::string& wkt) {
  auto factory = geos::geom::GeometryFactory::create();
  geos::io::WKTReader reader(*factory);
  std::vector<std::unique_ptr<geos::geom::Geometry>> lines;
  std::istringstream in(wkt);
  for (std::string line; std::getline(in, line);) lines.push_back(reader.read(line));
  geos::operation::linemerge::LineMerger merger;
  for (const auto& line : lines) merger.add(line.get());
  geos::io::WKTWriter writer;
  writer.setTrim(true);  // the shortest digits, as polyjoin writes them
  writer.setRoundingPrecision(17);
  std::string out;
  for (const auto& merged : merger.getMergedLineStrings()) {
    out += writer.write(merged.get());
    out += '\n';
  }
  return out.size();
}

// The segments as GEOS lines, read once.
const std::vector<std::unique_ptr<geos::geom::Geometry>>& GeosLines() {
  static auto factory = geos::geom::GeometryFactory::create();
  static const auto lines = [] {
    geos::io::WKTReader reader(*factory);
    std::vector<std::unique_ptr<geos::geom::Geometry>> read;
    std::istringstream in(TheInput().wkt);
    for (std::string line; std::getline(in, line);) read.push_back(reader.read(line));
    return read;
  }();
  return lines;
}

std::size_t GeosJoin() {
  geos::operation::linemerge::LineMerger merger;
  for (const auto& line : GeosLines()) merger.add(line.get());
  return merger.getMergedLineStrings().size();
}
#endif

// GeoJSON in, joined, WKT out: the whole path but for its reader.
std::size_t PolyjoinPathFromGeoJson(const std::string& geojson) {
  const io::ReadResult read = io::geojson::ReadGeoJsonSegments(geojson, "input");
  const geometry::JoinedLines lines = geometry::JoinLines(read.table.segments);
  std::string out;
  io::WritePolylines(io::Format::kWkt, io::Drawing{read.table, lines, false}, out);
  return out.size();
}

// GEOS's lines read beforehand, where GEOS is there.
void GeosLinesIfAny() {
#ifdef POLYJOIN_HAVE_GEOS
  GeosLines();
#endif
}

// The contenders by name, for measuring their memory in a process of their own.
std::size_t RunNamed(const std::string& fullName) {
  const Shape shape = ShapeOf(fullName);
  const std::string name = fullName.substr(0, fullName.find('/'));
  if (name == "PolyjoinPath") return PolyjoinPath(TheInput(shape).wkt);
  if (name == "PolyjoinRead") return PolyjoinRead(TheInput(shape).wkt);
  if (name == "PolyjoinJoin") return PolyjoinJoin(TheInput(shape).table);
  if (name == "PolyjoinWrite") return PolyjoinWrite(TheInput(shape));
  if (name == "ParseNumbersFloor") return ParseNumbersFloor(TheInput(shape).wkt);
  if (name == "ReadGeoJson") {
    return io::geojson::ReadGeoJsonSegments(TheGeoJsonInput().collection, "input")
        .table.segments.size();
  }
  if (name == "ReadGeoJsonWithoutSimdjson") {  // as the WebAssembly build reads
    return io::geojson::detail::ReadGeoJsonDocument(TheGeoJsonInput().collection, "input", {},
                                                    false)
        .table.segments.size();
  }
  if (name == "ReadGeoJsonSeq") {
    return io::ReadSegments(io::Format::kGeoJsonSeq, TheGeoJsonInput().sequence, "input")
        .table.segments.size();
  }
  if (name == "PathFromGeoJson") return PolyjoinPathFromGeoJson(TheGeoJsonInput().collection);
#ifdef POLYJOIN_HAVE_GEOS
  if (name == "GeosPath") return GeosPath(TheInput().wkt);
  if (name == "GeosJoin") return GeosJoin();
#endif
  return 0;
}

// In the fresh process: the input built, then one run of NAME.
int PrintPeakOf(const std::string& name) {
  return bench::PrintPeakOf(
      [&] {
        if (name == "GeosJoin") GeosLinesIfAny();
        TheInput(ShapeOf(name));
        if (name.find("GeoJson") != std::string::npos) TheGeoJsonInput();
      },
      [&] { RunNamed(name); });
}

void Measure(benchmark::State& state, const std::string& name) {
  TheInput(ShapeOf(name));  // built outside the timing
  state.counters["peak_MiB"] = bench::PeakMemoryMiB(name);
  for (auto _ : state) benchmark::DoNotOptimize(RunNamed(name));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSegments));
}

void BM_PolyjoinPath(benchmark::State& state) {
  Measure(state, "PolyjoinPath");
}
void BM_PolyjoinRead(benchmark::State& state) {
  Measure(state, "PolyjoinRead");
}
void BM_PolyjoinJoin(benchmark::State& state) {
  Measure(state, "PolyjoinJoin");
}
void BM_PolyjoinWrite(benchmark::State& state) {
  Measure(state, "PolyjoinWrite");
}
void BM_ParseNumbersFloor(benchmark::State& state) {
  Measure(state, "ParseNumbersFloor");
}
BENCHMARK(BM_PolyjoinPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyjoinRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyjoinJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyjoinWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNumbersFloor)->Unit(benchmark::kMillisecond);

// The same on the lattice, whose one network the join walks on one core.
void BM_LatticePath(benchmark::State& state) {
  Measure(state, "PolyjoinPath/lattice");
}
void BM_LatticeRead(benchmark::State& state) {
  Measure(state, "PolyjoinRead/lattice");
}
void BM_LatticeJoin(benchmark::State& state) {
  Measure(state, "PolyjoinJoin/lattice");
}
void BM_LatticeWrite(benchmark::State& state) {
  Measure(state, "PolyjoinWrite/lattice");
}
void BM_LatticeFloor(benchmark::State& state) {
  Measure(state, "ParseNumbersFloor/lattice");
}
BENCHMARK(BM_LatticePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatticeRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatticeJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatticeWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatticeFloor)->Unit(benchmark::kMillisecond);

#ifdef POLYJOIN_HAVE_GEOS
void BM_GeosPath(benchmark::State& state) {
  Measure(state, "GeosPath");
}
void BM_GeosJoin(benchmark::State& state) {
  GeosLines();  // read outside the timing
  Measure(state, "GeosJoin");
}
BENCHMARK(BM_GeosPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosJoin)->Unit(benchmark::kMillisecond);
#endif

// The same segments from GeoJSON: a FeatureCollection read (and read whole
// with nlohmann's parser, as the WebAssembly build reads it), a sequence read
// on every core, and the whole path from the collection.
void MeasureGeoJson(benchmark::State& state, const std::string& name) {
  TheGeoJsonInput();
  Measure(state, name);
}
void BM_PolyjoinReadGeoJson(benchmark::State& state) {
  MeasureGeoJson(state, "ReadGeoJson");
}
void BM_PolyjoinReadGeoJsonWithoutSimdjson(benchmark::State& state) {
  MeasureGeoJson(state, "ReadGeoJsonWithoutSimdjson");
}
void BM_PolyjoinReadGeoJsonSeq(benchmark::State& state) {
  MeasureGeoJson(state, "ReadGeoJsonSeq");
}
void BM_PolyjoinPathFromGeoJson(benchmark::State& state) {
  MeasureGeoJson(state, "PathFromGeoJson");
}
BENCHMARK(BM_PolyjoinReadGeoJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyjoinReadGeoJsonWithoutSimdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyjoinReadGeoJsonSeq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyjoinPathFromGeoJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string peakOf = "--peak-of=";
  if (argc == 2 && std::string(argv[1]).rfind(peakOf, 0) == 0) {
    return PrintPeakOf(std::string(argv[1]).substr(peakOf.size()));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
