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
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/checkpoint.h"
#include "geometry/join_lines.h"
#include "geometry/parallel.h"
#include "io/formats.h"
#include "io/join_request.h"
#include "io/readers.h"
#include "io/table/attributes.h"
#include "io/table/end_values.h"
#include "io/table/segment_table.h"
#include "io/writers.h"
#include "python/dask_stages.h"
#include "python/datasets.h"
#include "python/gis.h"
#include "python/owned_array.h"
#include "python/polygons.h"
#include "python/ragged_offsets.h"
#include "python/request.h"
#include "python/shapely_bridge.h"
#include "python/wkb_records.h"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style>;
using Int64s = py::array_t<std::int64_t, py::array::c_style>;
using Groups = py::array_t<std::uint32_t, py::array::c_style>;
using Bools = py::array_t<bool, py::array::c_style>;

static_assert(sizeof(geometry::Coord) == 2 * sizeof(double), "points are read as (m, 2) doubles");
static_assert(sizeof(std::size_t) == sizeof(std::int64_t), "indices are handed back as int64");

// The segments and, for 3-D input, the Z of every end (2 * segment + end).
struct Input {
  std::vector<geometry::Segment> segments;
  std::vector<double> endZ;
};

void CheckFinite(double x, double y, const char* what, std::size_t index) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw io::InputError(std::string(what) + " " + std::to_string(index) +
                         " has a non-finite x or y");
  }
}

std::string ShapeText(const py::ssize_t* shape, py::ssize_t ndim) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < ndim; ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + (ndim == 1 ? ",)" : ")");
}

// The one check of a segment array's shape, (n, 2, 2) or (n, 2, 3), for every
// path that takes segments: returns the coordinates per end.
std::size_t SegmentDimensions(const py::ssize_t* shape, py::ssize_t ndim, const std::string& what) {
  if (ndim != 3 || shape[1] != 2 || (shape[2] != 2 && shape[2] != 3)) {
    throw py::value_error(what + " must have shape (n, 2, 2) or (n, 2, 3), not " +
                          ShapeText(shape, ndim));
  }
  return static_cast<std::size_t>(shape[2]);
}

std::size_t SegmentDimensionsOf(const py::sequence& shape, const std::string& what) {
  std::vector<py::ssize_t> dims;
  for (const py::handle item : shape) {
    // A Dask array's unknown chunk length is NaN; only the last two matter then.
    dims.push_back(py::isinstance<py::int_>(item) ? item.cast<py::ssize_t>() : -1);
  }
  return SegmentDimensions(dims.data(), static_cast<py::ssize_t>(dims.size()), what);
}

// The one check of ragged offsets: one-dimensional, at least one value, then
// CheckRaggedOffsets; `coverAll` where they must span every vertex.
void CheckOffsets(const Int64s& offsets, std::size_t vertices, bool coverAll = false) {
  if (offsets.ndim() != 1 || offsets.shape(0) < 1) {
    throw py::value_error("offsets must be one-dimensional with at least one value");
  }
  polyjoin_python::CheckRaggedOffsets(
      offsets.data(), static_cast<std::size_t>(offsets.shape(0)) - 1, vertices, coverAll);
}

void CheckPointShape(const Doubles& coords) {
  if (coords.ndim() != 2 || (coords.shape(1) != 2 && coords.shape(1) != 3)) {
    throw py::value_error("coords must have shape (m, 2) or (m, 3), not " +
                          ShapeText(coords.shape(), coords.ndim()));
  }
}

// The request of the array entry points' keyword arguments.
io::JoinRequest ArrayRequest(const py::object& decimals, const py::object& tolerance,
                             const py::object& directed, const py::object& splitAtJunctions,
                             const py::object& provenance) {
  py::dict options;
  options["decimals"] = decimals;
  options["tolerance"] = tolerance;
  options["directed"] = directed;
  options["split_at_junctions"] = splitAtJunctions;
  options["provenance"] = provenance;
  return polyjoin_python::RequestOf(options);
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
Input ReadRagged(const double* coords, std::size_t d, const std::int64_t* offsets,
                 std::size_t lines) {
  Input input;
  std::size_t n = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    const auto count = static_cast<std::size_t>(offsets[i + 1] - offsets[i]);
    if (count > 1) n += count - 1;
  }
  input.segments.reserve(n);
  if (d == 3) input.endZ.reserve(2 * n);
  // A bad vertex is named by its line string and its place there, as the
  // caller counts them, not by its place in the flat coordinates.
  for (std::size_t i = 0; i < lines; ++i) {
    for (auto v = static_cast<std::size_t>(offsets[i]);
         v < static_cast<std::size_t>(offsets[i + 1]); ++v) {
      if (!std::isfinite(coords[v * d]) || !std::isfinite(coords[v * d + 1])) {
        throw io::InputError("line string " + std::to_string(i) + ": vertex " +
                             std::to_string(v - static_cast<std::size_t>(offsets[i])) +
                             " has a non-finite x or y");
      }
    }
  }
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

using polyjoin_python::ArrayOwningVector;

// An array of a result as Python sees it: read-only, so that no edit in
// place can make the result's offsets point outside its coordinates.
template <typename Array>
Array ReadOnly(Array array) {
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// A read-only copy of an array handed in: the caller's array stays theirs to
// change, and changing it leaves the result as it was checked.
template <typename T>
py::array_t<T, py::array::c_style> ReadOnlyCopy(const py::array_t<T, py::array::c_style>& from) {
  py::array_t<T, py::array::c_style> copy(
      std::vector<py::ssize_t>(from.shape(), from.shape() + from.ndim()));
  if (from.size() > 0) {
    std::memcpy(copy.mutable_data(), from.data(), static_cast<std::size_t>(from.nbytes()));
  }
  return ReadOnly(copy);
}

// A join's polylines as Python holds them: numpy arrays, bound so that
// results have names, not positions. Read-only as they are, numpy still lets
// a caller reshape them or make them writable again: Check runs before any of
// them is read through another.
struct JoinResult {
  Doubles coords;
  Int64s offsets;
  Bools closed;
  Int64s sources;
  py::object segments = py::none();
  py::object reversed = py::none();

  std::size_t size() const { return static_cast<std::size_t>(closed.shape(0)); }

  // Python's indexing: -1 is the last polyline.
  std::size_t Index(py::ssize_t i) const {
    const auto n = static_cast<py::ssize_t>(size());
    const py::ssize_t at = i < 0 ? i + n : i;
    if (at < 0 || at >= n) {
      throw py::index_error("polyline " + std::to_string(i) + " is out of range for " +
                            std::to_string(n) + " polylines");
    }
    return static_cast<std::size_t>(at);
  }

  // The arrays agree with each other: ValueError otherwise. Polyline i has
  // at least one vertex, offsets run from 0 to the vertices of coords, and
  // closed, sources and the provenance items have one value per polyline,
  // vertex and item.
  void Check() const {
    const auto contiguous = [](const py::array& a, const char* name) {
      if (!(a.flags() & py::array::c_style)) {
        throw py::value_error(std::string("the result's ") + name + " is not C-contiguous");
      }
    };
    contiguous(coords, "coords");
    contiguous(offsets, "offsets");
    CheckPointShape(coords);
    const auto vertices = static_cast<std::size_t>(coords.shape(0));
    CheckOffsets(offsets, vertices, true);
    const auto lines = static_cast<std::size_t>(offsets.shape(0)) - 1;
    const std::int64_t* o = offsets.data();
    for (std::size_t i = 0; i < lines; ++i) {
      if (o[i + 1] == o[i]) {
        throw py::value_error("polyline " + std::to_string(i) + " has no vertices: offsets[" +
                              std::to_string(i) + "] = offsets[" + std::to_string(i + 1) + "]");
      }
    }
    if (closed.ndim() != 1 || static_cast<std::size_t>(closed.shape(0)) != lines) {
      throw py::value_error("closed must have one value per polyline");
    }
    if (sources.ndim() != 1 || static_cast<std::size_t>(sources.shape(0)) != vertices) {
      throw py::value_error("sources must have one value per vertex");
    }
    if (segments.is_none() != reversed.is_none()) {
      throw py::value_error("segments and reversed come together or not at all");
    }
    if (!segments.is_none()) {
      const auto items = [&](const py::object& a, const char* name) {
        const auto array = py::reinterpret_borrow<py::array>(a);
        if (array.ndim() != 1 || static_cast<std::size_t>(array.shape(0)) != vertices - lines) {
          throw py::value_error(std::string(name) +
                                " must have one value per item (vertices - polylines)");
        }
        contiguous(array, name);
      };
      items(segments, "segments");
      items(reversed, "reversed");
    }
  }
};

JoinResult MakeJoinResult(const Doubles& coords, const Int64s& offsets, const Bools& closed,
                          const Int64s& sources, const py::object& segments,
                          const py::object& reversed) {
  JoinResult result{ReadOnlyCopy(coords), ReadOnlyCopy(offsets), ReadOnlyCopy(closed),
                    ReadOnlyCopy(sources)};
  if (segments.is_none() != reversed.is_none()) {
    throw py::value_error("segments and reversed come together or not at all");
  }
  if (!segments.is_none()) {
    result.segments = ReadOnlyCopy(segments.cast<Int64s>());
    result.reversed = ReadOnlyCopy(reversed.cast<Bools>());
  }
  result.Check();
  return result;
}

// Joins what `read` gives, `dimensions` (2 or 3) coordinates per vertex,
// through the one join.
template <typename Read>
JoinResult JoinInput(const Read& read, std::size_t dimensions, const std::optional<Groups>& groups,
                     const io::JoinRequest& request) {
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
    // Ctrl-C interrupts the join: at the engine's safe points, a few times a
    // second at most, the GIL is taken to run Python's signal handlers; an
    // exception they raise abandons the join and reaches the caller.
    auto last = std::chrono::steady_clock::now();
    const geometry::ScopedCheckpoint checkpoint([&last] {
      const auto now = std::chrono::steady_clock::now();
      if (now - last < std::chrono::milliseconds(50)) return;
      last = now;
      const py::gil_scoped_acquire gil;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    });
    Input input = read();
    if (groups && groupSpan.size() != input.segments.size()) {
      throw py::value_error("groups has " + std::to_string(groupSpan.size()) + " values for " +
                            std::to_string(input.segments.size()) + " segments");
    }
    // Where a line without Z (NaN) meets one with it, the joined vertex takes
    // the Z that is there, as the command-line tool does.
    io::SegmentTable table;
    table.segments = std::move(input.segments);
    table.hasZ = hasZ;
    table.z = std::move(input.endZ);
    joined = io::RunJoin(table, request, groupSpan).lines;
    if (hasZ) {
      coords3.resize(3 * joined.points.size());
      for (std::size_t v = 0; v < joined.points.size(); ++v) {
        coords3[3 * v] = joined.points[v].x;
        coords3[3 * v + 1] = joined.points[v].y;
        coords3[3 * v + 2] = table.z[joined.sources[v]];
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
  JoinResult result;
  result.coords = ReadOnly(py::reinterpret_borrow<Doubles>(coords));
  result.offsets = ReadOnly(py::reinterpret_borrow<Int64s>(
      ArrayOwningVector(std::move(joined.offsets), {lines + 1}, int64)));
  result.closed = ReadOnly(
      py::reinterpret_borrow<Bools>(ArrayOwningVector(std::move(joined.closed), {lines}, boolean)));
  result.sources = ReadOnly(py::reinterpret_borrow<Int64s>(
      ArrayOwningVector(std::move(joined.sources), {vertices}, int64)));
  if (request.provenance) {
    result.segments = ReadOnly(ArrayOwningVector(std::move(joined.segments), {items}, int64));
    result.reversed = ReadOnly(ArrayOwningVector(std::move(joined.reversed), {items}, boolean));
  }
  return result;
}

JoinResult JoinSegmentArray(const Doubles& lines, const std::optional<Groups>& groups,
                            const py::object& decimals, const py::object& tolerance,
                            const py::object& directed, const py::object& splitAtJunctions,
                            const py::object& provenance) {
  const std::size_t d = SegmentDimensions(lines.shape(), lines.ndim(), "lines");
  const auto options = ArrayRequest(decimals, tolerance, directed, splitAtJunctions, provenance);
  const auto n = static_cast<std::size_t>(lines.shape(0));
  const double* data = lines.data();
  return JoinInput([=] { return ReadSegmentArray(data, n, d); }, d, groups, options);
}

JoinResult JoinRagged(const Doubles& coords, const Int64s& offsets,
                      const std::optional<Groups>& groups, const py::object& decimals,
                      const py::object& tolerance, const py::object& directed,
                      const py::object& splitAtJunctions, const py::object& provenance) {
  CheckPointShape(coords);
  const auto m = static_cast<std::size_t>(coords.shape(0));
  CheckOffsets(offsets, m);
  const auto options = ArrayRequest(decimals, tolerance, directed, splitAtJunctions, provenance);
  const auto d = static_cast<std::size_t>(coords.shape(1));
  const std::int64_t* o = offsets.data();
  const auto lines = static_cast<std::size_t>(offsets.shape(0)) - 1;
  const double* data = coords.data();
  return JoinInput([=] { return ReadRagged(data, d, o, lines); }, d, groups, options);
}

// For the benchmark: only the reading of the array into segments, the cost
// that the bindings add before the joining (the result goes back uncopied).
std::size_t ReadSegmentsOnly(const Doubles& lines) {
  const std::size_t d = SegmentDimensions(lines.shape(), lines.ndim(), "lines");
  const double* data = lines.data();
  py::gil_scoped_release release;
  return ReadSegmentArray(data, static_cast<std::size_t>(lines.shape(0)), d).segments.size();
}

// The formats the module reads or writes, names and aliases: the native ones
// (the GIS formats stay with the tool, which may have GDAL; this module never
// does), without SVG for writing polylines from arrays, which draws the input
// segments under the polylines and so needs what arrays do not hold.
std::vector<std::string> ModuleFormats(bool reading) {
  std::vector<std::string> names;
  for (const std::string_view name : io::FormatNames(reading, true, true)) {
    if (!reading && *io::FormatNamed(name) == io::Format::kSvg) continue;
    names.emplace_back(name);
  }
  return names;
}

io::Format FormatNamedOrFail(const std::string& name, bool reading) {
  const std::optional<io::Format> format = io::FormatNamed(name);
  const std::vector<std::string> served = ModuleFormats(reading);
  if (!format || std::find(served.begin(), served.end(), io::FormatName(*format)) == served.end()) {
    std::string list;
    for (const std::string& n : served) list += (list.empty() ? "" : ", ") + n;
    throw py::value_error("unknown " + std::string(reading ? "input" : "output") + " format '" +
                          name + "' (one of " + list + ")");
  }
  return *format;
}

// The per-end values of one dimension as (n, 2).
py::array EndValues(std::vector<double>&& values, std::size_t segments) {
  return ArrayOwningVector(std::move(values), {static_cast<py::ssize_t>(segments), 2},
                           py::dtype::of<double>());
}

// What read_text gives: the segments and what the input had beside them.
struct ReadResult {
  py::array segments;
  py::object z = py::none();
  py::object m = py::none();
  py::array feature;
  std::string skipped;
  std::vector<std::string> warnings;  // what else the reader left out
};

ReadResult ReadText(const py::bytes& data, const std::string& formatName, const std::string& name,
                    bool strict) {
  const io::Format format = FormatNamedOrFail(formatName, true);
  char* bytes = nullptr;
  py::ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
  io::ReadResult read;
  {
    // `data` is immutable and referenced by the caller, so it is safe to read
    // without the GIL. io::InputError reaches Python as polyjoin.errors.InputError.
    py::gil_scoped_release release;
    read = io::ReadSegments(format, std::string_view(bytes, static_cast<std::size_t>(size)), name,
                            {.strict = strict});
  }
  io::SegmentTable& table = read.table;
  const std::size_t n = table.segments.size();
  ReadResult out;
  out.segments = ArrayOwningVector(std::move(table.segments), {static_cast<py::ssize_t>(n), 2, 2},
                                   py::dtype::of<double>());
  if (table.hasZ) out.z = EndValues(std::move(table.z), n);
  if (table.hasM) out.m = EndValues(std::move(table.m), n);
  out.feature = ArrayOwningVector(std::move(table.feature), {static_cast<py::ssize_t>(n)},
                                  py::dtype::of<std::int64_t>());
  out.skipped = read.skipped.summary();
  out.warnings = std::move(read.warnings);
  return out;
}

py::bytes WriteText(const std::string& formatName, const JoinResult& lines,
                    const std::optional<Doubles>& m, std::size_t firstIndex) {
  const io::Format format = FormatNamedOrFail(formatName, false);
  lines.Check();
  const Doubles& coords = lines.coords;
  const auto vertices = static_cast<std::size_t>(coords.shape(0));
  const auto d = static_cast<std::size_t>(coords.shape(1));
  const auto count = lines.size();
  if (m && (m->ndim() != 1 || static_cast<std::size_t>(m->shape(0)) != vertices)) {
    throw py::value_error("m must have one value per vertex");
  }
  const double* c = coords.data();
  const std::int64_t* o = lines.offsets.data();
  const bool* isClosed = lines.closed.data();
  const double* mValues = m ? m->data() : nullptr;
  // With provenance, GeoJSON carries each polyline's segments, as the tool's.
  const std::int64_t* items = nullptr;
  const bool* turned = nullptr;
  std::size_t itemCount = 0;
  Int64s segmentArray;
  Bools reversedArray;
  if (!lines.segments.is_none()) {
    segmentArray = lines.segments.cast<Int64s>();
    reversedArray = lines.reversed.cast<Bools>();
    itemCount = static_cast<std::size_t>(segmentArray.size());
    items = segmentArray.data();
    turned = reversedArray.data();
  }
  std::string text;
  {
    py::gil_scoped_release release;
    // The polylines' own Z and M per vertex; the table only says which
    // dimensions the output has.
    io::SegmentTable dimensions;
    dimensions.hasZ = d == 3;
    dimensions.hasM = mValues != nullptr;
    std::vector<double> z;
    geometry::JoinedLines joined;
    joined.points.resize(vertices);
    if (dimensions.hasZ) z.resize(vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      joined.points[v] = {c[v * d], c[v * d + 1]};
      if (dimensions.hasZ) z[v] = c[v * d + 2];
    }
    joined.offsets.assign(o, o + count + 1);
    joined.closed.assign(isClosed, isClosed + count);
    if (items != nullptr) {
      joined.segments.assign(items, items + itemCount);
      joined.reversed.assign(turned, turned + itemCount);
    }
    io::Drawing drawing{dimensions, joined};
    drawing.provenance = items != nullptr;
    drawing.firstIndex = firstIndex;
    drawing.vertexZ = z;
    if (mValues != nullptr) drawing.vertexM = {mValues, vertices};
    io::WritePolylines(format, drawing, text);
  }
  return py::bytes(text);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The C++ core of polyjoin; use polyjoin.join.";
  m.attr("__version__") = POLYJOIN_VERSION;
  // The format names read_text and write_text take, from the I/O library's table.
  m.attr("READ_FORMATS") = py::tuple(py::cast(ModuleFormats(true)));
  m.attr("WRITE_FORMATS") = py::tuple(py::cast(ModuleFormats(false)));
  // Bad input data (a reader's located message, a non-finite coordinate); a
  // ValueError, so that callers catching that keep working.
  py::register_exception<io::InputError>(m, "InputError", PyExc_ValueError);
  polyjoin_python::BindRequestErrors(m);

  py::class_<JoinResult>(m, "JoinResult",
                         "Polylines as flat arrays, the layout of ragged geometry arrays.\n\n"
                         "Polyline i has the vertices coords[offsets[i]:offsets[i + 1]] from "
                         "head to tail. closed[i] tells whether its head and tail are one "
                         "point. sources[v] is 2 * segment + end of the input end that gave "
                         "vertex v its point (and its Z). With provenance, segments and "
                         "reversed hold, for polyline i, the items [offsets[i] - i, "
                         "offsets[i + 1] - i - 1): its input segments from head to tail and "
                         "whether each was turned round; otherwise they are None.\n\n"
                         "The arrays are read-only (a result built from arrays holds copies "
                         "of them); take .copy() of one to change it.")
      .def(py::init(&MakeJoinResult), py::arg("coords"), py::arg("offsets"), py::arg("closed"),
           py::arg("sources"), py::arg("segments") = py::none(), py::arg("reversed") = py::none())
      .def_readonly("coords", &JoinResult::coords)
      .def_readonly("offsets", &JoinResult::offsets)
      .def_readonly("closed", &JoinResult::closed)
      .def_readonly("sources", &JoinResult::sources)
      .def_readonly("segments", &JoinResult::segments)
      .def_readonly("reversed", &JoinResult::reversed)
      .def("__len__", &JoinResult::size)
      .def("check", &JoinResult::Check,
           "Raises ValueError unless the arrays agree (offsets from 0 to the vertices, "
           "increasing; one closed per polyline, one source per vertex). Every reader of a "
           "result runs it.")
      .def(
          "line",
          [](const JoinResult& r, py::ssize_t i) {
            r.Check();
            const std::size_t at = r.Index(i);
            const std::int64_t* o = r.offsets.data();
            return py::object(r.coords[py::slice(o[at], o[at + 1], 1)]);
          },
          py::arg("i"), "The vertices of polyline i (negative counts from the end), a view.")
      .def(
          "items",
          [](const JoinResult& r, py::ssize_t i) {
            r.Check();
            const std::size_t at = r.Index(i);
            const std::int64_t* o = r.offsets.data();
            const auto first = static_cast<py::ssize_t>(o[at]) - static_cast<py::ssize_t>(at);
            const auto last = static_cast<py::ssize_t>(o[at + 1]) - static_cast<py::ssize_t>(at);
            return py::slice(first, last - 1, 1);
          },
          py::arg("i"), "The slice of segments and reversed that belongs to polyline i.")
      .def("__repr__",
           [](const JoinResult& r) {
             const bool* c = r.closed.data();
             const auto closed = std::count(c, c + r.size(), true);
             return "JoinResult(" + std::to_string(r.size()) + " polylines, " +
                    std::to_string(r.coords.shape(0)) + " vertices, " + std::to_string(closed) +
                    " closed)";
           })
      // The constructor's arguments: every pickle protocol, 0 included.
      .def("__reduce__", [](const py::object& self) {
        const auto& r = self.cast<const JoinResult&>();
        return py::make_tuple(
            py::type::of(self),
            py::make_tuple(r.coords, r.offsets, r.closed, r.sources, r.segments, r.reversed));
      });

  py::class_<ReadResult>(
      m, "ReadResult",
      "The segments a reader found: segments (n, 2, 2) float64, z and m "
      "(n, 2) per end or None, feature (n,) int64, skipped, a summary "
      "of the geometries that are not lines ('' for none), and warnings, a list of what "
      "else was left out.")
      .def_readonly("segments", &ReadResult::segments)
      .def_readonly("z", &ReadResult::z)
      .def_readonly("m", &ReadResult::m)
      .def_readonly("feature", &ReadResult::feature)
      .def_readonly("skipped", &ReadResult::skipped)
      .def_readonly("warnings", &ReadResult::warnings);

  polyjoin_python::BindShapelyBridge(m);
  polyjoin_python::BindDatasets(m);
  polyjoin_python::BindGis(m);
  polyjoin_python::BindWkbRecords(m);
  polyjoin_python::BindDaskStages(m);
  polyjoin_python::BindPolygons(m);

  m.def("join_segments", &JoinSegmentArray, py::arg("lines"), py::kw_only(),
        py::arg("groups") = py::none(), py::arg("decimals") = py::none(),
        py::arg("tolerance") = py::none(), py::arg("directed") = false,
        py::arg("split_at_junctions") = false, py::arg("provenance") = false,
        "Joins segments of shape (n, 2, 2) or (n, 2, 3), C-contiguous float64.");
  m.def("join_ragged", &JoinRagged, py::arg("coords"), py::arg("offsets"), py::kw_only(),
        py::arg("groups") = py::none(), py::arg("decimals") = py::none(),
        py::arg("tolerance") = py::none(), py::arg("directed") = false,
        py::arg("split_at_junctions") = false, py::arg("provenance") = false,
        "Joins line strings given as coords (m, 2) or (m, 3) and int64 offsets.");
  m.def(
      "check_options", [](const py::kwargs& options) { polyjoin_python::RequestOf(options); },
      "Raises TypeError or ValueError for join options (by name) that a join would refuse.");
  m.def("threads_warning", &geometry::ThreadsWarning,
        "What POLYJOIN_THREADS asks for beyond the cores this process may use, or ''.");
  m.def(
      "format_table",
      [] {
        py::list table;
        for (const io::FormatInfo& info : io::Formats()) {
          const auto route = [](io::Route r) -> py::object {
            if (r == io::Route::kNone) return py::none();
            return py::str(r == io::Route::kNative ? "native" : "gdal");
          };
          py::dict row;
          row["name"] = std::string(info.name);
          row["label"] = std::string(info.label);
          py::list aliases;
          for (const std::string_view alias : info.aliases) aliases.append(std::string(alias));
          row["aliases"] = py::tuple(aliases);
          row["read"] = route(info.read);
          row["write"] = route(info.write);
          row["multi_part"] = info.multiPart;
          row["crs"] = info.crs;
          row["z"] = info.z;
          row["m"] = info.m;
          row["to_stdout"] = info.toStdout;
          row["polygons"] = info.polygons;
          row["mixed"] = info.mixed;
          table.append(row);
        }
        return table;
      },
      "The format table shared with the tool and the JavaScript package: one dict per format.");
  m.def(
      "segment_dimensions",
      [](const py::sequence& shape, const std::string& name) {
        return SegmentDimensionsOf(shape, name);
      },
      py::arg("shape"), py::arg("name") = "lines",
      "2 or 3 for a segment array's shape (n, 2, 2) or (n, 2, 3); ValueError otherwise.");
  m.def(
      "groups_of_codes",
      [](const Int64s& codes) {
        if (codes.ndim() != 2) throw py::value_error("codes must have shape (n, k)");
        const auto rows = static_cast<std::size_t>(codes.shape(0));
        const auto columns = static_cast<std::size_t>(codes.shape(1));
        std::vector<std::uint32_t> groups;
        {
          const py::gil_scoped_release release;
          groups = io::GroupsOfCodes(std::span(codes.data(), rows * columns), columns);
        }
        if (columns == 0) groups.assign(rows, 0);
        return ArrayOwningVector(std::move(groups), {static_cast<py::ssize_t>(rows)},
                                 py::dtype::of<std::uint32_t>());
      },
      py::arg("codes"),
      "One group per row of `codes` (n, k): rows of equal codes share one, numbered from 0 "
      "in the order of first appearance, as the tool groups features by --group-by.");
  m.def(
      "check_ragged",
      [](const Doubles& coords, const Int64s& offsets) {
        CheckPointShape(coords);
        CheckOffsets(offsets, static_cast<std::size_t>(coords.shape(0)));
      },
      py::arg("coords"), py::arg("offsets"),
      "Raises ValueError unless (coords, offsets) are line strings as join_ragged takes them.");
  m.def("_read_segments_only", &ReadSegmentsOnly, py::arg("lines"),
        "Reads segments as join_segments does and joins nothing; for the benchmark.");
  m.def("read_text", &ReadText, py::arg("data"), py::arg("format"), py::arg("name"), py::kw_only(),
        py::arg("strict") = false,
        "Reads the segments of `data` (bytes) in the tool's format txt, csv, wkt, geojson or "
        "dxf, with the tool's reader. Bad input raises InputError 'NAME:LINE:COLUMN: ...'.");
  m.def("write_text", &WriteText, py::arg("format"), py::arg("lines"), py::kw_only(),
        py::arg("m") = py::none(), py::arg("first_index") = 0,
        "Writes the polylines of a JoinResult (with Z when coords has it, optional M per "
        "vertex) as the tool writes them in csv, wkt, geojson or dxf; CSV and GeoJSON number "
        "the polylines from first_index, and GeoJSON carries segments and reversed when the "
        "result has them. Returns bytes.");
}
