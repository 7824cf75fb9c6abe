/*
 * Moves line strings between WKB and flat coordinate arrays, a batch per call, and registers both
 * directions with Python. On reading, LinesFromWkbRecords cuts the buffer into records and hands
 * them in turn to one RaggedLines, whose Add runs the codec, which calls back into Line and
 * Skipped. The vectors therefore grow across records, and Add undoes a record's additions when it
 * refuses it. The finished vectors are moved into the returned arrays. On writing, WkbLineStrings
 * checks the offsets and then encodes one polyline at a time.
 */
#include "python/wkb_records.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "io/wkb/write.h"
#include "python/owned_array.h"
#include "python/ragged_offsets.h"

namespace py = pybind11;

namespace polyjoin_python {

// The sizes and flags saved before Read are the rollback point, because Read appends through Line
// as it goes and a refusal may come after several good parts. A throw from Read passes the
// rollback by; LinesFromWkbRecords then gives up the whole batch.
std::uint32_t RaggedLines::Add(std::span<const unsigned char> bytes, std::int64_t owner) {
  owner_ = owner;
  skipped_ = 0;
  const std::size_t vertices = z.size(), lines = owners.size();
  const bool hadZ = anyZ, hadM = anyM, hadVertexZ = vertexZ;
  const std::uint32_t stop = io::wkb::Read(bytes, *this);
  // A part reported through Skipped was met before Read returned, so its type wins over the type
  // Read stopped at.
  const std::uint32_t refused = skipped_ != 0 ? skipped_ : stop;
  if (refused != 0) {  // the whole geometry is the caller's to refuse or rewrite
    xy.resize(2 * vertices);
    z.resize(vertices);
    m.resize(vertices);
    // One more than the owners, since offsets starts with a 0 that belongs to no line string.
    offsets.resize(lines + 1);
    owners.resize(lines);
    anyZ = hadZ;
    anyM = hadM;
    vertexZ = hadVertexZ;
  }
  return refused;
}

void RaggedLines::Line(const io::wkb::LineString& line) {
  const std::size_t n = line.size();
  anyZ = anyZ || line.hasZ();
  anyM = anyM || line.hasM();
  // An empty line string with Z sets anyZ but leaves vertexZ alone.
  vertexZ = vertexZ || (line.hasZ() && n > 0);
  for (std::size_t i = 0; i < n; ++i) {
    xy.push_back(line.x(i));
    xy.push_back(line.y(i));
    // Z and M are pushed even when the line string lacks them, so z and m stay parallel to xy and
    // z.size() serves as the vertex count.
    z.push_back(line.z(i));
    m.push_back(line.m(i));
  }
  // The end of this line string is the start of the next; an empty one repeats the previous
  // offset.
  offsets.push_back(static_cast<std::int64_t>(z.size()));
  owners.push_back(owner_);
}

void RaggedLines::Skipped(std::uint32_t type) {
  // Keeps the first type reported; 0 means nothing was skipped.
  if (skipped_ == 0) skipped_ = type;
}

namespace {

// The lines of a layer's records, as the QGIS plugin takes them.
struct RecordLines {
  py::array xy;  // (m, 2)
  // Stays None unless some accepted line string's type has the ordinate.
  py::object z = py::none(), m = py::none();
  py::array offsets, owners;
  py::array refused;  // (k, 2): record, its outer plain type
};

std::string FeatureName(const std::optional<py::sequence>& ids, std::size_t record) {
  return "feature " + (ids ? py::str((*ids)[record]).cast<std::string>() : std::to_string(record));
}

// The lengths array is C-contiguous, so it can be walked through a plain pointer, and without
// forcecast pybind11 rejects floats instead of truncating them.
RecordLines LinesFromWkbRecords(const py::buffer& data,
                                const py::array_t<std::int64_t, py::array::c_style>& lengths,
                                const std::optional<py::sequence>& ids) {
  const py::buffer_info bytes = data.request();
  if (bytes.ndim != 1 || bytes.itemsize != 1) {
    throw py::value_error("data must be a one-dimensional buffer of bytes");
  }
  if (lengths.ndim() != 1) throw py::value_error("lengths must be one-dimensional");
  const auto records = static_cast<std::size_t>(lengths.shape(0));
  if (ids && static_cast<std::size_t>(py::len(*ids)) != records) {
    throw py::value_error("ids must have one item per record");
  }
  const auto* base = static_cast<const unsigned char*>(bytes.ptr);
  const auto size = static_cast<std::size_t>(bytes.size);
  const std::int64_t* n = lengths.data();
  RaggedLines lines;
  std::vector<std::int64_t> refused;
  std::size_t at = 0;
  for (std::size_t r = 0; r < records; ++r) {
    // Since at stays within size, size - at cannot wrap, whereas at + n[r] could overflow. With
    // 100 bytes and at = 60, a length of 40 passes and 41 is an error.
    if (n[r] < 0 || static_cast<std::uint64_t>(n[r]) > size - at) {
      throw py::value_error("lengths[" + std::to_string(r) + "] = " + std::to_string(n[r]) +
                            " runs past the " + std::to_string(size) + " bytes of data");
    }
    const std::span<const unsigned char> record(base + at, static_cast<std::size_t>(n[r]));
    at += record.size();
    // Gives neither a line nor a refusal, but r still advances, so owners keep counting such
    // records.
    if (record.empty()) continue;
    try {
      const std::size_t before = lines.z.size();
      if (lines.Add(record, static_cast<std::int64_t>(r)) != 0) {
        refused.push_back(static_cast<std::int64_t>(r));
        // Stores the record's own outer type, not the one Add returned: for a GeometryCollection
        // holding a Point, Add reports the Point and this pair names the collection.
        refused.push_back(io::wkb::PlainType(record));
        continue;
      }
      // Starts at the first vertex this record added, as earlier ones have been checked. Z and M
      // are left out of the test because NaN there marks a missing value.
      for (std::size_t v = before; v < lines.z.size(); ++v) {
        if (!std::isfinite(lines.xy[2 * v]) || !std::isfinite(lines.xy[2 * v + 1])) {
          // The vertex's place in its line string, as a reader of the layer counts.
          std::size_t line = lines.offsets.size() - 1;
          while (static_cast<std::size_t>(lines.offsets[line]) > v) --line;
          // The search began at the closing offset, which lies past v, and stopped at the last
          // start not beyond v, so empty line strings are stepped over. With offsets 0, 3, 3, 5
          // and v = 4 it stops at index 2 and reports vertex 1.
          throw py::value_error(FeatureName(ids, r) + ": vertex " +
                                std::to_string(v - static_cast<std::size_t>(lines.offsets[line])) +
                                " is not a finite point");
        }
      }
    } catch (const io::wkb::Error& error) {
      throw py::value_error(FeatureName(ids, r) + ": its WKB " + error.what());
    }
  }
  // The loop has already refused overruns, so a difference here means bytes left over after the
  // last record.
  if (at != size) {
    throw py::value_error("lengths add up to " + std::to_string(at) + " of the " +
                          std::to_string(size) + " bytes of data");
  }
  RecordLines out;
  // Counts are taken before the vectors they come from are moved away.
  const auto vertices = static_cast<py::ssize_t>(lines.z.size());
  out.xy = ArrayOwningVector(std::move(lines.xy), {vertices, 2});
  if (lines.anyZ) out.z = ArrayOwningVector(std::move(lines.z), {vertices});
  if (lines.anyM) out.m = ArrayOwningVector(std::move(lines.m), {vertices});
  const auto count = static_cast<py::ssize_t>(lines.owners.size());
  out.offsets = ArrayOwningVector(std::move(lines.offsets), {count + 1});
  out.owners = ArrayOwningVector(std::move(lines.owners), {count});
  const auto refusedCount = static_cast<py::ssize_t>(refused.size() / 2);
  out.refused = ArrayOwningVector(std::move(refused), {refusedCount, 2});
  return out;
}

py::list WkbLineStrings(const py::array_t<double, py::array::c_style>& coords,
                        const py::array_t<std::int64_t, py::array::c_style>& offsets, bool hasZ,
                        bool hasM) {
  const io::wkb::Layout layout{hasZ, hasM, io::wkb::Flavour::kIso};
  if (coords.ndim() != 2 || static_cast<std::size_t>(coords.shape(1)) != layout.width()) {
    throw py::value_error("coords must have shape (m, " + std::to_string(layout.width()) +
                          ") for " + (hasZ ? "Z" : "no Z") + " and " + (hasM ? "M" : "no M"));
  }
  if (offsets.ndim() != 1 || offsets.shape(0) < 1) {
    throw py::value_error("offsets must be one-dimensional with at least one value");
  }
  const auto lines = static_cast<std::size_t>(offsets.shape(0)) - 1;
  const std::int64_t* o = offsets.data();
  // Has to come before the loop, which uses the offsets for pointer arithmetic and casts their
  // differences to an unsigned size.
  CheckRaggedOffsets(o, lines, static_cast<std::size_t>(coords.shape(0)), false);
  py::list out(lines);
  std::string wkb;
  for (std::size_t i = 0; i < lines; ++i) {
    // AppendLineString adds to the string, so it is emptied for each polyline while its capacity
    // is reused; py::bytes takes a copy.
    wkb.clear();
    // Offsets count vertices, while the pointer steps in doubles: with Z and no M, vertex 4 starts
    // at double 12.
    io::wkb::AppendLineString(wkb, coords.data() + o[i] * static_cast<std::int64_t>(layout.width()),
                              static_cast<std::size_t>(o[i + 1] - o[i]), layout);
    out[i] = py::bytes(wkb);
  }
  return out;
}

}  // namespace

void BindWkbRecords(py::module_& m) {
  py::class_<RecordLines>(m, "RecordLines",
                          "Line strings of WKB records: xy (m, 2), z and m per vertex (NaN where "
                          "a line string has none) or None when no line string has them, int64 "
                          "offsets per line string, owners (the record of each line string), "
                          "and refused (k, 2): the records that are not lines alone, each with "
                          "its outer WKB type code.")
      .def_readonly("xy", &RecordLines::xy)
      .def_readonly("z", &RecordLines::z)
      .def_readonly("m", &RecordLines::m)
      .def_readonly("offsets", &RecordLines::offsets)
      .def_readonly("owners", &RecordLines::owners)
      .def_readonly("refused", &RecordLines::refused);
  m.def("lines_from_wkb_records", &LinesFromWkbRecords, py::arg("data"), py::arg("lengths"),
        py::arg("ids") = py::none(),
        "Line strings of WKB records laid end to end in `data` (bytes of `lengths`, 0 for a "
        "feature without geometry); `ids` name the features in messages.");
  // The two flags are keyword-only, so a call cannot swap them by position.
  m.def("wkb_line_strings", &WkbLineStrings, py::arg("coords"), py::arg("offsets"), py::kw_only(),
        py::arg("has_z"), py::arg("has_m"),
        "Polyline i of (coords, offsets) as little-endian ISO WKB LineString bytes; coords "
        "(m, 2 + Z + M) with x, y, then Z and M as given.");
}

}  // namespace polyjoin_python
