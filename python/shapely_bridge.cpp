#include "python/shapely_bridge.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/wkb/read.h"
#include "io/wkb/write.h"
#include "python/ragged_offsets.h"
#include "python/wkb_records.h"

namespace py = pybind11;

namespace polyjoin_python {
namespace {

// One geometry's WKB into `lines`; a part that is not a line, of any
// type, is a TypeError, and broken WKB a ValueError, each naming the position.
void ReadGeometry(std::span<const unsigned char> bytes, std::size_t position, RaggedLines& lines) {
  std::uint32_t refused = 0;
  try {
    refused = lines.Add(bytes, static_cast<std::int64_t>(position));
  } catch (const io::wkb::Error& error) {
    throw py::value_error("geometry " + std::to_string(position) + ": its WKB " + error.what());
  }
  if (refused != 0) {
    throw py::type_error("geometry " + std::to_string(position) + " is a " +
                         io::wkb::TypeName(refused) +
                         ": only LineStrings, MultiLineStrings and GeometryCollections of them "
                         "join");
  }
}

// What reading gives Python: the ragged layout, and the geometry each line
// string came from.
struct LineStrings {
  py::array coords;
  py::array offsets;
  py::array owners;
};

LineStrings ToArrays(RaggedLines&& lines) {
  const std::size_t m = lines.z.size();  // M is dropped: Shapely has none
  const std::size_t d = lines.vertexZ ? 3 : 2;
  py::array_t<double> coords({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(d)});
  double* c = coords.mutable_data();
  for (std::size_t v = 0; v < m; ++v) {
    c[v * d] = lines.xy[2 * v];
    c[v * d + 1] = lines.xy[2 * v + 1];
    if (d == 3) c[v * d + 2] = lines.z[v];
  }
  return {coords, py::array_t<std::int64_t>(lines.offsets.size(), lines.offsets.data()),
          py::array_t<std::int64_t>(lines.owners.size(), lines.owners.data())};
}

// Line strings of a sequence of WKB bytes (None skipped).
LineStrings LinesFromWkb(const py::sequence& items) {
  RaggedLines lines;
  const auto n = static_cast<std::size_t>(py::len(items));
  for (std::size_t i = 0; i < n; ++i) {
    const py::object item = items[i];
    if (item.is_none()) continue;
    if (!PyBytes_Check(item.ptr())) {
      throw py::type_error("geometry " + std::to_string(i) + " is not WKB bytes");
    }
    const auto* data = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(item.ptr()));
    ReadGeometry({data, static_cast<std::size_t>(PyBytes_GET_SIZE(item.ptr()))}, i, lines);
  }
  return ToArrays(std::move(lines));
}

// The GEOS C functions that Shapely 1.8 has loaded, and its context handle.
struct Geos {
  using Handle = void*;
  Handle handle = nullptr;
  void* (*writerCreate)(Handle) = nullptr;
  void (*writerSetDimension)(Handle, void*, int) = nullptr;
  unsigned char* (*writerWrite)(Handle, void*, const void*, std::size_t*) = nullptr;
  void (*writerDestroy)(Handle, void*) = nullptr;
  void (*free)(Handle, void*) = nullptr;
  void* (*fromWkb)(Handle, const unsigned char*, std::size_t) = nullptr;
  void (*destroy)(Handle, void*) = nullptr;

  // From a dict of addresses (integers) keyed by the functions' GEOS names.
  static Geos From(const py::dict& functions) {
    const auto at = [&](const char* name) {
      if (!functions.contains(name)) throw py::value_error(std::string("no GEOS ") + name);
      return reinterpret_cast<void*>(functions[name].cast<std::uintptr_t>());
    };
    Geos g;
    g.handle = at("handle");
    g.writerCreate = reinterpret_cast<decltype(g.writerCreate)>(at("GEOSWKBWriter_create_r"));
    g.writerSetDimension =
        reinterpret_cast<decltype(g.writerSetDimension)>(at("GEOSWKBWriter_setOutputDimension_r"));
    g.writerWrite = reinterpret_cast<decltype(g.writerWrite)>(at("GEOSWKBWriter_write_r"));
    g.writerDestroy = reinterpret_cast<decltype(g.writerDestroy)>(at("GEOSWKBWriter_destroy_r"));
    g.free = reinterpret_cast<decltype(g.free)>(at("GEOSFree_r"));
    g.fromWkb = reinterpret_cast<decltype(g.fromWkb)>(at("GEOSGeomFromWKB_buf_r"));
    g.destroy = reinterpret_cast<decltype(g.destroy)>(at("GEOSGeom_destroy_r"));
    return g;
  }
};

// Line strings of GEOS geometries given as pointers (0 skipped). The GIL
// stays held: the handle is Shapely's, used as Shapely uses it.
LineStrings LinesFromGeos(const py::array_t<std::uint64_t, py::array::c_style>& pointers,
                          const py::dict& functions) {
  const Geos geos = Geos::From(functions);
  const auto writerDeleter = [&](void* w) { geos.writerDestroy(geos.handle, w); };
  std::unique_ptr<void, decltype(writerDeleter)> writer(geos.writerCreate(geos.handle),
                                                        writerDeleter);
  if (!writer) throw std::runtime_error("GEOS cannot make a WKB writer");
  geos.writerSetDimension(geos.handle, writer.get(), 3);
  const auto bufferDeleter = [&](unsigned char* b) { geos.free(geos.handle, b); };
  RaggedLines lines;
  const std::uint64_t* p = pointers.data();
  for (py::ssize_t i = 0; i < pointers.size(); ++i) {
    if (p[i] == 0) continue;
    std::size_t size = 0;
    std::unique_ptr<unsigned char, decltype(bufferDeleter)> wkb(
        geos.writerWrite(geos.handle, writer.get(), reinterpret_cast<const void*>(p[i]), &size),
        bufferDeleter);
    if (!wkb) throw py::value_error("geometry " + std::to_string(i) + ": GEOS cannot write it");
    ReadGeometry({wkb.get(), size}, static_cast<std::size_t>(i), lines);
  }
  return ToArrays(std::move(lines));
}

// One new GEOS geometry per polyline of (coords, offsets), a LineString; or
// with `parts`, one per group of polylines [parts[g], parts[g + 1]): a
// LineString for one (a MultiLineString with `multi`), a MultiLineString for
// several, none (0) for none. As pointers the caller then owns.
py::array_t<std::uint64_t> GeosGeometries(
    const py::array_t<double, py::array::c_style>& coords,
    const py::array_t<std::int64_t, py::array::c_style>& offsets, const py::dict& functions,
    const std::optional<py::array_t<std::int64_t, py::array::c_style>>& parts, bool multi) {
  const Geos geos = Geos::From(functions);
  if (coords.ndim() != 2 || (coords.shape(1) != 2 && coords.shape(1) != 3)) {
    throw py::value_error("coords must have shape (m, 2) or (m, 3)");
  }
  if (offsets.ndim() != 1 || offsets.shape(0) < 1) {
    throw py::value_error("offsets must be one-dimensional with at least one value");
  }
  const auto d = static_cast<std::size_t>(coords.shape(1));
  const auto lines = static_cast<std::size_t>(offsets.size()) - 1;
  CheckRaggedOffsets(offsets.data(), lines, static_cast<std::size_t>(coords.shape(0)), false);
  const double* c = coords.data();
  const std::int64_t* o = offsets.data();
  std::size_t count = lines;
  const std::int64_t* groups = nullptr;
  if (parts) {
    if (parts->ndim() != 1 || parts->shape(0) < 1) {
      throw py::value_error("parts must be one-dimensional with at least one value");
    }
    count = static_cast<std::size_t>(parts->size()) - 1;
    CheckRaggedOffsets(parts->data(), count, lines, false, "parts");
    groups = parts->data();
  }
  py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(count));
  std::uint64_t* made = out.mutable_data();
  std::string wkb;
  // Extended WKB, Z flagged in the type: what every GEOS reads.
  const io::wkb::Layout layout{d == 3, false, io::wkb::Flavour::kExtended};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t first = groups ? static_cast<std::size_t>(groups[i]) : i;
    const std::size_t last = groups ? static_cast<std::size_t>(groups[i + 1]) : i + 1;
    made[i] = 0;
    if (first == last) continue;
    wkb.clear();
    if (last - first == 1 && !multi) {
      io::wkb::AppendLineString(wkb, c + static_cast<std::size_t>(o[first]) * d,
                                static_cast<std::size_t>(o[first + 1] - o[first]), layout);
    } else {
      io::wkb::AppendMultiLineString(wkb, c, std::span(o + first, last - first + 1), layout);
    }
    void* geometry =
        geos.fromWkb(geos.handle, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
    if (!geometry) {
      for (std::size_t k = 0; k < i; ++k) {
        if (made[k] != 0) geos.destroy(geos.handle, reinterpret_cast<void*>(made[k]));
      }
      throw py::value_error("polyline " + std::to_string(i) + ": GEOS cannot make its geometry");
    }
    made[i] = reinterpret_cast<std::uintptr_t>(geometry);
  }
  return out;
}

}  // namespace

void BindShapelyBridge(py::module_& m) {
  py::class_<LineStrings>(m, "LineStrings",
                          "Line strings in the ragged layout: coords (m, 2) or (m, 3), int64 "
                          "offsets, and per line string the position of its geometry (owners).")
      .def_readonly("coords", &LineStrings::coords)
      .def_readonly("offsets", &LineStrings::offsets)
      .def_readonly("owners", &LineStrings::owners);
  m.def("lines_from_wkb", &LinesFromWkb, py::arg("wkb"),
        "Line strings of a sequence of WKB bytes (None skipped).");
  m.def("lines_from_geos", &LinesFromGeos, py::arg("pointers"), py::arg("functions"),
        "Line strings of GEOS geometries (uint64 pointers, 0 skipped), written to WKB by the "
        "GEOS functions whose addresses `functions` holds.");
  m.def("geos_line_strings", &GeosGeometries, py::arg("coords"), py::arg("offsets"),
        py::arg("functions"), py::arg("parts") = py::none(), py::arg("multi") = false,
        "New GEOS LineStrings, one per polyline of (coords, offsets), as uint64 pointers that "
        "the caller owns; with parts, one geometry per group of polylines [parts[g], "
        "parts[g + 1]): a LineString (a MultiLineString with multi) for one, a MultiLineString "
        "for several, or 0 for none.");
}

}  // namespace polyjoin_python
