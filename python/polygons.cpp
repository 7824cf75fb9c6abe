/*
 * Builds polygons from line strings by cutting them into two-point segments, running the join on
 * these with polygons switched on, and copying the result into ragged arrays. The joined lines
 * hold the polygons' rings first and the lines left over after them, so one offsets list is split
 * in two. Each joined vertex carries in `sources` the number of the segment end it came from, 2 *
 * segment + end, which leads back to its Z and its group. Arguments are checked before raw
 * pointers are read through, and the GIL is released only around RunJoin.
 */
#include "python/polygons.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/join_request.h"
#include "io/table/segment_table.h"
#include "python/owned_array.h"
#include "python/ragged_offsets.h"
#include "python/request.h"

namespace py = pybind11;

namespace polyjoin_python {

namespace {

using Doubles = py::array_t<double, py::array::c_style>;
using Int64s = py::array_t<std::int64_t, py::array::c_style>;
using Groups = py::array_t<std::uint32_t, py::array::c_style>;

// The vertices of `lines` (rings or lines) as an (n, d) array, Z from the
// table's ends where d is 3.
py::array CoordsOf(const geometry::JoinedLines& lines, std::size_t from, std::size_t to,
                   const io::SegmentTable& table, std::size_t d) {
  // `from` and `to` count vertices here, not lines; an equal pair gives an array of shape (0, d).
  std::vector<double> coords;
  coords.reserve(d * (to - from));
  for (std::size_t v = from; v < to; ++v) {
    coords.push_back(lines.points[v].x);
    coords.push_back(lines.points[v].y);
    // table.z holds two values per segment, so source 7 is the second end of segment 3. It is
    // filled only for 3-D input, hence the test.
    if (d == 3) coords.push_back(table.z[lines.sources[v]]);
  }
  return ArrayOwningVector(std::move(coords),
                           {static_cast<py::ssize_t>(to - from), static_cast<py::ssize_t>(d)});
}

// Offsets of the lines [from, to), shifted to start at 0. `to` itself is included, as n lines need
// n + 1 offsets: from 1 to 3 of 0, 4, 9, 12 gives 0, 5, 8. With no lines the result is the single
// value 0.
py::array OffsetsOf(const std::vector<std::size_t>& offsets, std::size_t from, std::size_t to) {
  std::vector<std::int64_t> shifted;
  shifted.reserve(to - from + 1);
  for (std::size_t i = from; i <= to; ++i) {
    shifted.push_back(static_cast<std::int64_t>(offsets[i] - offsets[from]));
  }
  // size() is still the full count: std::move only casts, and the vector is taken over inside the
  // function, after its arguments are made.
  return ArrayOwningVector(std::move(shifted), {static_cast<py::ssize_t>(shifted.size())});
}

// Every two consecutive vertices of a line string are a segment, in the
// line's group; the dict holds the polygons as ragged arrays (see
// polyjoin.polygonize).
py::dict Polygonize(const Doubles& coords, const Int64s& offsets,
                    const std::optional<Groups>& lineGroups, const py::kwargs& options) {
  if (coords.ndim() != 2 || (coords.shape(1) != 2 && coords.shape(1) != 3)) {
    throw py::value_error("coords must have shape (m, 2) or (m, 3)");
  }
  // An empty array would make lineCount, which is one less than its length, wrap around to a huge
  // number.
  if (offsets.ndim() != 1 || offsets.shape(0) < 1) {
    throw py::value_error("offsets must be one-dimensional with at least one value");
  }
  const auto d = static_cast<std::size_t>(coords.shape(1));
  const auto lineCount = static_cast<std::size_t>(offsets.shape(0)) - 1;
  // Must come before the loop that reads coords through the offsets. With false, vertices outside
  // every line string are allowed and simply go unused.
  CheckRaggedOffsets(offsets.data(), lineCount, static_cast<std::size_t>(coords.shape(0)), false);
  if (lineGroups &&
      (lineGroups->ndim() != 1 || static_cast<std::size_t>(lineGroups->shape(0)) != lineCount)) {
    throw py::value_error("groups must have one value per line string");
  }
  // A copy, so that `polygons` can be forced on after the caller's options, whatever they said.
  py::dict named;
  for (const auto& [key, value] : options) named[key] = value;
  named["polygons"] = true;
  const io::JoinRequest request = RequestOf(named);
  request.ExpectArrayPolygons("polygonize");

  io::SegmentTable table;
  table.hasZ = d == 3;
  std::vector<std::uint32_t> groups;
  // c_style makes the array contiguous by rows, so vertex v starts at c + d * v.
  const double* c = coords.data();
  const std::int64_t* o = offsets.data();
  for (std::size_t line = 0; line < lineCount; ++line) {
    // Offsets 0, 3, 4 give segments (0, 1) and (1, 2) for the first line string and none for the
    // second, with its single vertex. Written as v + 1 < end because end - 1 would wrap around for
    // an empty line string at offset 0.
    for (auto v = static_cast<std::size_t>(o[line]); v + 1 < static_cast<std::size_t>(o[line + 1]);
         ++v) {
      const double* a = c + d * v;
      const double* b = a + d;
      table.segments.push_back({{geometry::Coord{a[0], a[1]}, geometry::Coord{b[0], b[1]}}});
      if (table.hasZ) table.z.insert(table.z.end(), {a[2], b[2]});
      // One group per segment rather than per line string, which is what groupOfLine relies on
      // further down.
      if (lineGroups) groups.push_back(lineGroups->at(line));
    }
  }
  io::JoinedDataset joined;
  {
    py::gil_scoped_release release;
    // Only C++ copies of the input go in, so no Python object is touched while other threads run.
    joined = io::RunJoin(table, request, groups);
  }
  // Each ring's vertices are of one group, as matching keeps groups apart.
  const std::vector<std::uint32_t>& groupOf = joined.groups.empty() ? groups : joined.groups;
  // polygonRings is itself an offsets list. With 0, 2, 3, the first polygon has rings 0 and 1, the
  // second has ring 2, and the lines from 3 on are left over.
  const std::size_t rings = joined.polygonRings.back();
  const std::size_t lines = joined.lines.size();
  py::dict result;
  result["coords"] = CoordsOf(joined.lines, 0, joined.lines.offsets[rings], table, d);
  result["ring_offsets"] = OffsetsOf(joined.lines.offsets, 0, rings);
  // Copied and not moved, both to get int64 and because polygonRings is still needed for the
  // groups.
  std::vector<std::int64_t> polygonRings(joined.polygonRings.begin(), joined.polygonRings.end());
  result["polygon_offsets"] = ArrayOwningVector(
      std::move(polygonRings), {static_cast<py::ssize_t>(joined.polygonRings.size())});
  result["line_coords"] =
      CoordsOf(joined.lines, joined.lines.offsets[rings], joined.lines.offsets[lines], table, d);
  result["line_offsets"] = OffsetsOf(joined.lines.offsets, rings, lines);
  // Both keys are present even without groups, so a caller can read them untested.
  result["groups"] = py::none();
  result["line_groups"] = py::none();
  if (!groupOf.empty()) {
    // The first vertex speaks for the whole line. Halving its source gives the segment: 6 and 7
    // both lead to segment 3.
    const auto groupOfLine = [&](std::size_t l) {
      return groupOf[joined.lines.sources[joined.lines.offsets[l]] / 2];
    };
    std::vector<std::uint32_t> polygonGroups, restGroups;
    for (std::size_t p = 0; p < joined.PolygonCount(); ++p) {
      // A polygon takes the group of its first ring.
      polygonGroups.push_back(groupOfLine(joined.polygonRings[p]));
    }
    for (std::size_t l = rings; l < lines; ++l) restGroups.push_back(groupOfLine(l));
    result["groups"] = ArrayOwningVector(std::move(polygonGroups),
                                         {static_cast<py::ssize_t>(joined.PolygonCount())});
    result["line_groups"] =
        ArrayOwningVector(std::move(restGroups), {static_cast<py::ssize_t>(lines - rings)});
  }
  result["holes"] = joined.holeCount;
  result["dangles"] = joined.dangleCount;
  result["cut_edges"] = joined.cutEdgeCount;
  return result;
}

}  // namespace

// Only `groups` is named after the two arrays; other keywords fall into `options` and go to the
// request by name.
void BindPolygons(py::module_& m) {
  m.def("polygonize", &Polygonize, py::arg("coords"), py::arg("offsets"), py::kw_only(),
        py::arg("groups") = py::none(),
        "Builds the polygons of line strings given as ragged arrays (coords (m, 2) or (m, 3) "
        "float64, offsets int64), groups one uint32 per line string; options by the request's "
        "names. Returns a dict of ragged arrays.");
}

}  // namespace polyjoin_python
