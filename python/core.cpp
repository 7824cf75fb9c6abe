// polyjoin._core: JoinLines for numpy arrays. The Python layer hands over
// C-contiguous float64 coordinates, int64 offsets and uint32 groups; here the
// arrays are read into segments, joined and handed back as numpy arrays that
// own the result's vectors, with the GIL released for all but the wrapping.
// The command-line tool's readers and writers are here too, so that Python
// reads and writes the tool's text formats at the tool's speed and with its
// exact messages and number texts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/join_lines.h"
#include "io/formats.h"
#include "io/readers.h"
#include "io/segment_table.h"
#include "io/writers.h"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style>;
using Int64s = py::array_t<std::int64_t, py::array::c_style>;
using Groups = py::array_t<std::uint32_t, py::array::c_style>;

static_assert(sizeof(geometry::Coord) == 2 * sizeof(double), "points are read as (m, 2) doubles");
static_assert(sizeof(std::size_t) == sizeof(std::int64_t), "indices are handed back as int64");

// The segments and, for 3-D input, the Z of every end (2 * segment + end).
struct Input {
  std::vector<geometry::Segment> segments;
  std::vector<double> endZ;
};

void CheckFinite(double x, double y, const char* what, std::size_t index) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw py::value_error(std::string(what) + " " + std::to_string(index) +
                          " has a non-finite x or y");
  }
}

// lines of shape (n, 2, d), d = 2 or 3, checked by the caller.
Input ReadSegmentArray(const double* data, std::size_t n, std::size_t d) {
  Input input;
  input.segments.resize(n);
  if (d == 3) input.endZ.resize(2 * n);
  for (std::size_t s = 0; s < n; ++s) {
    for (std::size_t end = 0; end < 2; ++end) {
      const double* p = data + (2 * s + end) * d;
      CheckFinite(p[0], p[1], "segment", s);
      input.segments[s].pts[end] = {p[0], p[1]};
      if (d == 3) input.endZ[2 * s + end] = p[2];
    }
  }
  return input;
}

// Line strings as (coords (m, d), offsets), every two consecutive vertices of
// a line string one segment.
Input ReadRagged(const double* coords, std::size_t m, std::size_t d, const std::int64_t* offsets,
                 std::size_t lines) {
  Input input;
  std::size_t n = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    const auto count = static_cast<std::size_t>(offsets[i + 1] - offsets[i]);
    if (count > 1) n += count - 1;
  }
  input.segments.reserve(n);
  if (d == 3) input.endZ.reserve(2 * n);
  for (std::size_t v = 0; v < m; ++v) CheckFinite(coords[v * d], coords[v * d + 1], "vertex", v);
  for (std::size_t i = 0; i < lines; ++i) {
    for (auto v = static_cast<std::size_t>(offsets[i]);
         v + 1 < static_cast<std::size_t>(offsets[i + 1]); ++v) {
      const double* a = coords + v * d;
      const double* b = a + d;
      input.segments.push_back({{{{a[0], a[1]}, {b[0], b[1]}}}});
      if (d == 3) {
        input.endZ.push_back(a[2]);
        input.endZ.push_back(b[2]);
      }
    }
  }
  return input;
}

// A numpy array over the vector's storage that owns the vector: the result
// reaches Python without a copy.
template <typename T>
py::array ArrayOwningVector(std::vector<T>&& values, std::vector<py::ssize_t> shape,
                            const py::dtype& dtype) {
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  const void* data = owned->data();
  // The capsule takes over the vector; it frees it when the array dies.
  py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  owned.release();
  return py::array(dtype, std::move(shape), {}, data, owner);
}

// Joins what `read` gives, `dimensions` (2 or 3) coordinates per vertex.
template <typename Read>
py::tuple JoinInput(const Read& read, std::size_t dimensions, const std::optional<Groups>& groups,
                    std::optional<int> decimals, std::optional<double> tolerance, bool directed,
                    bool splitAtJunctions, bool provenance) {
  geometry::LineJoinOptions options;
  options.decimals = decimals;
  options.tolerance = tolerance;
  options.directed = directed;
  options.splitAtJunctions = splitAtJunctions;
  options.provenance = provenance;
  geometry::ValidateLineJoinOptions(options);

  std::span<const std::uint32_t> groupSpan;
  if (groups) {
    if (groups->ndim() != 1) throw py::value_error("groups must be one-dimensional");
    groupSpan = {groups->data(), static_cast<std::size_t>(groups->shape(0))};
  }

  geometry::JoinedLines joined;
  std::vector<double> coords3;
  const bool hasZ = dimensions == 3;
  {
    // The arrays stay referenced by the caller's frame, so their memory is
    // safe to read without the GIL.
    py::gil_scoped_release release;
    const Input input = read();
    if (groups && groupSpan.size() != input.segments.size()) {
      throw py::value_error("groups has " + std::to_string(groupSpan.size()) + " values for " +
                            std::to_string(input.segments.size()) + " segments");
    }
    // Where a line without Z (NaN) meets one with it, the joined vertex takes
    // the Z that is there, as the command-line tool does.
    std::vector<std::uint8_t> valued;
    if (hasZ &&
        std::any_of(input.endZ.begin(), input.endZ.end(), [](double z) { return std::isnan(z); })) {
      valued.reserve(input.endZ.size());
      for (const double z : input.endZ) valued.push_back(std::isnan(z) ? 0 : 1);
    }
    joined = geometry::JoinLines(input.segments, options, groupSpan, valued);
    if (hasZ) {
      coords3.resize(3 * joined.points.size());
      for (std::size_t v = 0; v < joined.points.size(); ++v) {
        coords3[3 * v] = joined.points[v].x;
        coords3[3 * v + 1] = joined.points[v].y;
        coords3[3 * v + 2] = input.endZ[joined.sources[v]];
      }
    }
  }

  const auto vertices = static_cast<py::ssize_t>(joined.points.size());
  const py::dtype int64 = py::dtype::of<std::int64_t>();
  const py::dtype boolean("bool");
  py::array coords =
      hasZ ? ArrayOwningVector(std::move(coords3), {vertices, 3}, py::dtype::of<double>())
           : ArrayOwningVector(std::move(joined.points), {vertices, 2}, py::dtype::of<double>());
  const auto lines = static_cast<py::ssize_t>(joined.closed.size());
  const auto items = static_cast<py::ssize_t>(joined.segments.size());
  py::object segments = py::none();
  py::object reversed = py::none();
  if (provenance) {
    segments = ArrayOwningVector(std::move(joined.segments), {items}, int64);
    reversed = ArrayOwningVector(std::move(joined.reversed), {items}, boolean);
  }
  return py::make_tuple(coords, ArrayOwningVector(std::move(joined.offsets), {lines + 1}, int64),
                        ArrayOwningVector(std::move(joined.closed), {lines}, boolean),
                        ArrayOwningVector(std::move(joined.sources), {vertices}, int64), segments,
                        reversed);
}

py::tuple JoinSegmentArray(const Doubles& lines, const std::optional<Groups>& groups,
                           std::optional<int> decimals, std::optional<double> tolerance,
                           bool directed, bool splitAtJunctions, bool provenance) {
  if (lines.ndim() != 3 || lines.shape(1) != 2 || (lines.shape(2) != 2 && lines.shape(2) != 3)) {
    throw py::value_error("segments must have shape (n, 2, 2) or (n, 2, 3)");
  }
  const auto n = static_cast<std::size_t>(lines.shape(0));
  const auto d = static_cast<std::size_t>(lines.shape(2));
  const double* data = lines.data();
  return JoinInput([=] { return ReadSegmentArray(data, n, d); }, d, groups, decimals, tolerance,
                   directed, splitAtJunctions, provenance);
}

py::tuple JoinRagged(const Doubles& coords, const Int64s& offsets,
                     const std::optional<Groups>& groups, std::optional<int> decimals,
                     std::optional<double> tolerance, bool directed, bool splitAtJunctions,
                     bool provenance) {
  if (coords.ndim() != 2 || (coords.shape(1) != 2 && coords.shape(1) != 3)) {
    throw py::value_error("coords must have shape (m, 2) or (m, 3)");
  }
  if (offsets.ndim() != 1 || offsets.shape(0) < 1) {
    throw py::value_error("offsets must be one-dimensional with at least one value");
  }
  const auto m = static_cast<std::size_t>(coords.shape(0));
  const auto d = static_cast<std::size_t>(coords.shape(1));
  const std::int64_t* o = offsets.data();
  const auto lines = static_cast<std::size_t>(offsets.shape(0)) - 1;
  if (o[0] < 0) throw py::value_error("offsets[0] is negative: " + std::to_string(o[0]));
  for (std::size_t i = 0; i < lines; ++i) {
    if (o[i + 1] < o[i]) {
      throw py::value_error("offsets must not decrease: offsets[" + std::to_string(i + 1) +
                            "] = " + std::to_string(o[i + 1]) + " after " + std::to_string(o[i]));
    }
  }
  if (static_cast<std::uint64_t>(o[lines]) > m) {
    throw py::value_error("offsets[-1] = " + std::to_string(o[lines]) + " is past the " +
                          std::to_string(m) + " vertices of coords");
  }
  const double* data = coords.data();
  return JoinInput([=] { return ReadRagged(data, m, d, o, lines); }, d, groups, decimals, tolerance,
                   directed, splitAtJunctions, provenance);
}

// For the benchmark: only the reading of the array into segments, the cost
// that the bindings add before the joining (the result goes back uncopied).
std::size_t ReadSegmentsOnly(const Doubles& lines) {
  if (lines.ndim() != 3 || lines.shape(1) != 2 || (lines.shape(2) != 2 && lines.shape(2) != 3)) {
    throw py::value_error("segments must have shape (n, 2, 2) or (n, 2, 3)");
  }
  const double* data = lines.data();
  py::gil_scoped_release release;
  return ReadSegmentArray(data, static_cast<std::size_t>(lines.shape(0)),
                          static_cast<std::size_t>(lines.shape(2)))
      .segments.size();
}

cli::Format FormatNamedOrFail(const std::string& name, bool reading) {
  const std::optional<cli::Format> format = cli::FormatNamed(name);
  // The GIS formats stay with the tool, which may have GDAL; this module never
  // does, and reads DXF with the tool's own reader.
  const bool served =
      format && (reading ? cli::CanRead(*format) && !cli::IsGdalFormat(*format)
                         : *format == cli::Format::kWkt || *format == cli::Format::kCsv);
  if (!served) {
    throw py::value_error("unknown " + std::string(reading ? "input" : "output") + " format '" +
                          name + "' (one of " +
                          (reading ? cli::FormatList(true, false) : std::string("wkt, csv")) + ")");
  }
  return *format;
}

// The per-end values of one dimension as (n, 2).
py::array EndValues(std::vector<double>&& values, std::size_t segments) {
  return ArrayOwningVector(std::move(values), {static_cast<py::ssize_t>(segments), 2},
                           py::dtype::of<double>());
}

py::dict ReadText(const py::bytes& data, const std::string& formatName, const std::string& name,
                  bool strict) {
  const cli::Format format = FormatNamedOrFail(formatName, true);
  char* bytes = nullptr;
  py::ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
  cli::ReadResult read;
  {
    // `data` is immutable and referenced by the caller, so it is safe to read
    // without the GIL.
    py::gil_scoped_release release;
    try {
      read = cli::ReadSegments(format, std::string_view(bytes, static_cast<std::size_t>(size)),
                               name, {.strict = strict});
    } catch (const cli::InputError& error) {
      throw py::value_error(error.what());
    }
  }
  cli::SegmentTable& table = read.table;
  const std::size_t n = table.segments.size();
  py::dict out;
  out["segments"] = ArrayOwningVector(std::move(table.segments),
                                      {static_cast<py::ssize_t>(n), 2, 2}, py::dtype::of<double>());
  out["z"] = table.hasZ ? py::object(EndValues(std::move(table.z), n)) : py::none();
  out["m"] = table.hasM ? py::object(EndValues(std::move(table.m), n)) : py::none();
  out["feature"] = ArrayOwningVector(std::move(table.feature), {static_cast<py::ssize_t>(n)},
                                     py::dtype::of<std::int64_t>());
  out["skipped"] = read.skipped.summary();
  out["warnings"] = std::move(read.warnings);
  return out;
}

py::bytes WriteText(const std::string& formatName, const Doubles& coords, const Int64s& offsets,
                    const py::array_t<bool, py::array::c_style>& closed,
                    const std::optional<Doubles>& m, std::size_t firstIndex) {
  const cli::Format format = FormatNamedOrFail(formatName, false);
  if (coords.ndim() != 2 || (coords.shape(1) != 2 && coords.shape(1) != 3)) {
    throw py::value_error("coords must have shape (m, 2) or (m, 3)");
  }
  const auto vertices = static_cast<std::size_t>(coords.shape(0));
  const auto d = static_cast<std::size_t>(coords.shape(1));
  if (offsets.ndim() != 1 || offsets.shape(0) < 1 || offsets.data()[0] != 0) {
    throw py::value_error("offsets must be one-dimensional and start at 0");
  }
  const auto lines = static_cast<std::size_t>(offsets.shape(0)) - 1;
  const std::int64_t* o = offsets.data();
  for (std::size_t i = 0; i < lines; ++i) {
    if (o[i + 1] < o[i]) throw py::value_error("offsets must not decrease");
  }
  if (static_cast<std::uint64_t>(o[lines]) > vertices) {
    throw py::value_error("offsets[-1] is past the vertices of coords");
  }
  if (closed.ndim() != 1 || static_cast<std::size_t>(closed.shape(0)) != lines) {
    throw py::value_error("closed must have one value per polyline");
  }
  if (m && (m->ndim() != 1 || static_cast<std::size_t>(m->shape(0)) != vertices)) {
    throw py::value_error("m must have one value per vertex");
  }
  const double* c = coords.data();
  const bool* isClosed = closed.data();
  const double* mValues = m ? m->data() : nullptr;
  std::string text;
  {
    py::gil_scoped_release release;
    // The writers take each vertex's Z and M from the input end that gave it;
    // here every vertex is its own end.
    cli::SegmentTable table;
    table.hasZ = d == 3;
    table.hasM = mValues != nullptr;
    geometry::JoinedLines joined;
    joined.points.resize(vertices);
    joined.sources.resize(vertices);
    if (table.hasZ) table.z.resize(vertices);
    if (table.hasM) table.m.assign(mValues, mValues + vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      joined.points[v] = {c[v * d], c[v * d + 1]};
      joined.sources[v] = v;
      if (table.hasZ) table.z[v] = c[v * d + 2];
    }
    joined.offsets.assign(o, o + lines + 1);
    joined.closed.assign(isClosed, isClosed + lines);
    cli::Drawing drawing{table, joined};
    drawing.firstIndex = firstIndex;
    cli::WritePolylines(format, drawing, text);
  }
  return py::bytes(text);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The C++ core of polyjoin; use polyjoin.join.";
  m.attr("__version__") = POLYJOIN_VERSION;
  m.def("join_segments", &JoinSegmentArray, py::arg("lines"), py::kw_only(),
        py::arg("groups") = py::none(), py::arg("decimals") = py::none(),
        py::arg("tolerance") = py::none(), py::arg("directed") = false,
        py::arg("split_at_junctions") = false, py::arg("provenance") = false,
        "Joins segments of shape (n, 2, 2) or (n, 2, 3), C-contiguous float64. Returns (coords, "
        "offsets, closed, sources, segments, reversed).");
  m.def("join_ragged", &JoinRagged, py::arg("coords"), py::arg("offsets"), py::kw_only(),
        py::arg("groups") = py::none(), py::arg("decimals") = py::none(),
        py::arg("tolerance") = py::none(), py::arg("directed") = false,
        py::arg("split_at_junctions") = false, py::arg("provenance") = false,
        "Joins line strings given as coords (m, 2) or (m, 3) and int64 offsets. Returns (coords, "
        "offsets, closed, sources, segments, reversed).");
  m.def("_read_segments_only", &ReadSegmentsOnly, py::arg("lines"),
        "Reads segments as join_segments does and joins nothing; for the benchmark.");
  m.def("read_text", &ReadText, py::arg("data"), py::arg("format"), py::arg("name"), py::kw_only(),
        py::arg("strict") = false,
        "Reads the segments of `data` (bytes) in the tool's format txt, csv, wkt, geojson or "
        "dxf, with the tool's reader. Returns a dict: segments (n, 2, 2) float64, z and m "
        "(n, 2) per end or None, feature (n,) int64, skipped (a summary of the geometries that "
        "are not lines, '' for none), warnings (a list of what else was left out). Bad input "
        "raises ValueError 'NAME:LINE:COLUMN: ...'.");
  m.def("write_text", &WriteText, py::arg("format"), py::arg("coords"), py::arg("offsets"),
        py::arg("closed"), py::kw_only(), py::arg("m") = py::none(), py::arg("first_index") = 0,
        "Writes polylines (coords (m, 2) or (m, 3) with Z, int64 offsets, bool closed, "
        "optional M per vertex) as the tool writes them in wkt or csv; CSV numbers the "
        "polylines from first_index. Returns bytes.");
}
