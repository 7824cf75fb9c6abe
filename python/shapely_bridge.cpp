#include "python/shapely_bridge.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geometry/parallel.h"
#include "io/wkb/read.h"
#include "io/wkb/write.h"
#include "python/ragged_offsets.h"
#include "python/wkb_records.h"

namespace py = pybind11;
using namespace pybind11::literals;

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
  // GEOS 3.10 and later: coordinates straight out of a geometry, without
  // writing WKB first; all null where the GEOS has not all of them.
  int (*typeId)(Handle, const void*) = nullptr;
  char (*hasZ)(Handle, const void*) = nullptr;
  const void* (*coordSeq)(Handle, const void*) = nullptr;
  int (*seqSize)(Handle, const void*, unsigned int*) = nullptr;
  int (*seqToBuffer)(Handle, const void*, double*, int, int) = nullptr;
  int (*parts)(Handle, const void*) = nullptr;
  const void* (*part)(Handle, const void*, int) = nullptr;
  // Contexts of their own for threads that make geometries at once; every
  // context makes them with GEOS's one default factory, so Shapely's handle
  // owns and frees them as its own.
  Handle (*init)() = nullptr;
  void (*finish)(Handle) = nullptr;
  // GEOS 3.10 and later: geometries made from coordinates straight, without
  // writing and parsing WKB; all null where the GEOS has not all of them.
  void* (*seqFromBuffer)(Handle, const double*, unsigned int, int, int) = nullptr;
  void* (*createLineString)(Handle, void*) = nullptr;
  void* (*createCollection)(Handle, int, void**, unsigned int) = nullptr;

  bool MakesFromCoordinates() const {
    return seqFromBuffer && createLineString && createCollection;
  }

  bool ReadsCoordinates() const {
    return typeId && hasZ && coordSeq && seqSize && seqToBuffer && parts && part;
  }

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
    const auto optional = [&](const char* name) -> void* {
      return functions.contains(name)
                 ? reinterpret_cast<void*>(functions[name].cast<std::uintptr_t>())
                 : nullptr;
    };
    g.typeId = reinterpret_cast<decltype(g.typeId)>(optional("GEOSGeomTypeId_r"));
    g.hasZ = reinterpret_cast<decltype(g.hasZ)>(optional("GEOSHasZ_r"));
    g.coordSeq = reinterpret_cast<decltype(g.coordSeq)>(optional("GEOSGeom_getCoordSeq_r"));
    g.seqSize = reinterpret_cast<decltype(g.seqSize)>(optional("GEOSCoordSeq_getSize_r"));
    g.seqToBuffer =
        reinterpret_cast<decltype(g.seqToBuffer)>(optional("GEOSCoordSeq_copyToBuffer_r"));
    g.parts = reinterpret_cast<decltype(g.parts)>(optional("GEOSGetNumGeometries_r"));
    g.part = reinterpret_cast<decltype(g.part)>(optional("GEOSGetGeometryN_r"));
    g.init = reinterpret_cast<decltype(g.init)>(optional("GEOS_init_r"));
    g.finish = reinterpret_cast<decltype(g.finish)>(optional("GEOS_finish_r"));
    g.seqFromBuffer =
        reinterpret_cast<decltype(g.seqFromBuffer)>(optional("GEOSCoordSeq_copyFromBuffer_r"));
    g.createLineString =
        reinterpret_cast<decltype(g.createLineString)>(optional("GEOSGeom_createLineString_r"));
    g.createCollection =
        reinterpret_cast<decltype(g.createCollection)>(optional("GEOSGeom_createCollection_r"));
    return g;
  }
};

// How often each fast path ran, for the tests that compare it with the plain
// one: geometries read through their coordinates, and geometry batches made
// on several threads.
std::atomic<std::size_t> coordinateReads{0}, threadedMakes{0}, coordinateMakes{0};

// GEOS's type ids and the WKB types they are written as.
constexpr std::uint32_t kWkbTypeOfGeos[] = {1, 2, 2, 3, 4, 5, 6, 7};
constexpr int kGeosLineString = 1, kGeosLinearRing = 2, kGeosMultiLineString = 5,
              kGeosCollection = 7;
// As deep as the WKB codec reads collections.
constexpr int kMaxGeosNesting = 32;

// One GEOS geometry's line strings into `lines`, as RaggedLines reads its
// WKB: a line string's vertices with Z (NaN where it has none), and the
// WKB type of the first part that is no line, 0 when all are lines.
std::uint32_t AddGeosLines(const Geos& geos, const void* g, std::int64_t owner, RaggedLines& lines,
                           std::vector<double>& buffer, int depth = 0) {
  const int type = geos.typeId(geos.handle, g);
  if (type == kGeosLineString || type == kGeosLinearRing) {
    const void* seq = geos.coordSeq(geos.handle, g);
    unsigned int size = 0;
    if (!seq || !geos.seqSize(geos.handle, seq, &size)) {
      throw py::value_error("GEOS cannot give its coordinates");
    }
    const bool z = size > 0 && geos.hasZ(geos.handle, g) == 1;
    // M is left out (Shapely has none), as the arrays made of these leave it.
    if (!z) {
      // x and y straight into place.
      const std::size_t at = lines.xy.size();
      lines.xy.resize(at + 2 * static_cast<std::size_t>(size));
      if (size > 0 && !geos.seqToBuffer(geos.handle, seq, lines.xy.data() + at, 0, 0)) {
        throw py::value_error("GEOS cannot give its coordinates");
      }
      lines.z.insert(lines.z.end(), size, std::nan(""));
    } else {
      buffer.resize(3 * static_cast<std::size_t>(size));
      if (!geos.seqToBuffer(geos.handle, seq, buffer.data(), 1, 0)) {
        throw py::value_error("GEOS cannot give its coordinates");
      }
      for (std::size_t v = 0; v < size; ++v) {
        lines.xy.push_back(buffer[3 * v]);
        lines.xy.push_back(buffer[3 * v + 1]);
        lines.z.push_back(buffer[3 * v + 2]);
      }
    }
    lines.anyZ = lines.anyZ || z;
    lines.vertexZ = lines.vertexZ || z;
    lines.offsets.push_back(static_cast<std::int64_t>(lines.z.size()));
    lines.owners.push_back(owner);
    return 0;
  }
  if ((type == kGeosMultiLineString || type == kGeosCollection) && depth < kMaxGeosNesting) {
    const int count = geos.parts(geos.handle, g);
    for (int i = 0; i < count; ++i) {
      const std::uint32_t refused =
          AddGeosLines(geos, geos.part(geos.handle, g, i), owner, lines, buffer, depth + 1);
      if (refused != 0) return refused;
    }
    return 0;
  }
  if (type < 0 || type > 7) return 0xffffffffU;
  return kWkbTypeOfGeos[type];
}

// Line strings of GEOS geometries read through their coordinates.
LineStrings LinesFromGeosCoordinates(const Geos& geos, const std::uint64_t* p, std::size_t n) {
  RaggedLines lines;
  std::vector<double> buffer;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == 0) continue;
    std::uint32_t refused = 0;
    try {
      refused = AddGeosLines(geos, reinterpret_cast<const void*>(p[i]),
                             static_cast<std::int64_t>(i), lines, buffer);
    } catch (const py::value_error& error) {
      throw py::value_error("geometry " + std::to_string(i) + ": " + error.what());
    }
    if (refused != 0) {
      throw py::type_error("geometry " + std::to_string(i) + " is a " + io::wkb::TypeName(refused) +
                           ": only LineStrings, MultiLineStrings and GeometryCollections of "
                           "them join");
    }
  }
  return ToArrays(std::move(lines));
}

// Line strings of GEOS geometries given as pointers (0 skipped): through
// their coordinates where the GEOS gives them, else written to WKB and read
// back. The GIL stays held: the handle is Shapely's, used as Shapely uses it.
LineStrings LinesFromGeos(const py::array_t<std::uint64_t, py::array::c_style>& pointers,
                          const py::dict& functions) {
  const Geos geos = Geos::From(functions);
  if (geos.ReadsCoordinates()) {
    ++coordinateReads;
    return LinesFromGeosCoordinates(geos, pointers.data(),
                                    static_cast<std::size_t>(pointers.size()));
  }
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
  std::fill(made, made + count, std::uint64_t{0});
  // Extended WKB, Z flagged in the type: what every GEOS reads.
  const io::wkb::Layout layout{d == 3, false, io::wkb::Flavour::kExtended};
  // Geometries [begin, end) made through `handle`; false at the first GEOS
  // refuses, whose place is `failedAt`.
  // A LineString of polyline k through `handle`, from its coordinates.
  const auto lineOf = [&](Geos::Handle handle, std::size_t k) -> void* {
    void* seq = geos.seqFromBuffer(handle, c + static_cast<std::size_t>(o[k]) * d,
                                   static_cast<unsigned int>(o[k + 1] - o[k]), d == 3, 0);
    return seq ? geos.createLineString(handle, seq) : nullptr;  // which takes the sequence
  };
  // 2-D only: GEOS takes a sequence of NaN Z for a 2-D one, where WKB flagged
  // with Z keeps it 3-D, as a batch of lines that have Z must stay.
  const bool direct = geos.MakesFromCoordinates() && d == 2;
  if (direct) ++coordinateMakes;
  const auto make = [&](Geos::Handle handle, std::size_t begin, std::size_t end,
                        std::size_t& failedAt) {
    std::string wkb;
    std::vector<void*> lines;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t first = groups ? static_cast<std::size_t>(groups[i]) : i;
      const std::size_t last = groups ? static_cast<std::size_t>(groups[i + 1]) : i + 1;
      if (first == last) continue;
      if (direct) {
        void* geometry = nullptr;
        if (last - first == 1 && !multi) {
          geometry = lineOf(handle, first);
        } else {
          lines.clear();
          for (std::size_t k = first; k < last; ++k) {
            void* line = lineOf(handle, k);
            if (!line) break;
            lines.push_back(line);
          }
          if (lines.size() == last - first) {
            constexpr int kMultiLineString = 5;
            geometry = geos.createCollection(handle, kMultiLineString, lines.data(),
                                             static_cast<unsigned int>(lines.size()));
          }
          // The collection owns its parts once made; until then they are ours.
          if (!geometry) {
            for (void* line : lines) geos.destroy(handle, line);
          }
        }
        if (!geometry) {
          failedAt = i;
          return false;
        }
        made[i] = reinterpret_cast<std::uintptr_t>(geometry);
        continue;
      }
      wkb.clear();
      if (last - first == 1 && !multi) {
        io::wkb::AppendLineString(wkb, c + static_cast<std::size_t>(o[first]) * d,
                                  static_cast<std::size_t>(o[first + 1] - o[first]), layout);
      } else {
        io::wkb::AppendMultiLineString(wkb, c, std::span(o + first, last - first + 1), layout);
      }
      void* geometry =
          geos.fromWkb(handle, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
      if (!geometry) {
        failedAt = i;
        return false;
      }
      made[i] = reinterpret_cast<std::uintptr_t>(geometry);
    }
    return true;
  };
  std::size_t failedAt = count;
  const std::size_t threads = geometry::AvailableThreads();
  if (geos.init && geos.finish && threads > 1 && count >= geometry::kThreadedFromItems) {
    // Without the GIL: the arrays are held by the caller, and no Python runs.
    const py::gil_scoped_release release;
    ++threadedMakes;
    std::mutex failureLock;
    geometry::ForEachShare(count, threads * geometry::kSharesPerThread, threads,
                           [&](std::size_t, std::size_t begin, std::size_t end) {
                             const auto finish = [&](Geos::Handle h) { geos.finish(h); };
                             const std::unique_ptr<void, decltype(finish)> handle(geos.init(),
                                                                                  finish);
                             std::size_t at = count;
                             if (!handle || !make(handle.get(), begin, end, at)) {
                               const std::lock_guard lock(failureLock);
                               failedAt = std::min(failedAt, handle ? at : begin);
                             }
                           });
  } else {
    make(geos.handle, 0, count, failedAt);
  }
  if (failedAt != count) {
    for (std::size_t k = 0; k < count; ++k) {
      if (made[k] != 0) geos.destroy(geos.handle, reinterpret_cast<void*>(made[k]));
    }
    throw py::value_error("polyline " + std::to_string(failedAt) +
                          ": GEOS cannot make its geometry");
  }
  return out;
}

// The GEOS pointers of Shapely 1.8 geometries (0 for None), each item checked
// to be a `base` (Shapely's BaseGeometry) before its pointer is read: any
// other object's value handed to GEOS would crash it.
py::array_t<std::uint64_t> GeosPointers(const py::list& items, const py::type& base) {
  const auto n = static_cast<std::size_t>(items.size());
  py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(n));
  std::uint64_t* pointers = out.mutable_data();
  const py::str geomKey("__geom__");
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(items.ptr(), static_cast<py::ssize_t>(i));
    pointers[i] = 0;
    if (item == Py_None) continue;
    const int isGeometry = PyObject_IsInstance(item, base.ptr());
    if (isGeometry < 0) throw py::error_already_set();
    if (isGeometry == 0) {
      throw py::type_error("geometry " + std::to_string(i) + " is a " +
                           std::string(Py_TYPE(item)->tp_name) +
                           ": only LineStrings, MultiLineStrings and GeometryCollections of "
                           "them join");
    }
    const auto pointer = py::reinterpret_steal<py::object>(PyObject_GetAttr(item, geomKey.ptr()));
    if (!pointer) throw py::error_already_set();
    if (pointer.is_none()) continue;  // an emptied geometry holds none
    pointers[i] = PyLong_AsUnsignedLongLong(pointer.ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return out;
}

// Shapely 1.8 geometries that take over the GEOS geometries `pointers`, as
// Shapely's own factory makes them (the class's object with its GEOS
// pointer, dimension and emptiness set), one Python object per geometry and
// no Python code run: `classes` per geometry 0 (None), 1 (`line`) or 2
// (`multi`), or all `line` without it.
py::array WrapGeos(const py::array_t<std::uint64_t, py::array::c_style>& pointers,
                   const std::optional<py::array_t<std::int8_t, py::array::c_style>>& classes,
                   int ndim, const py::type& line, const py::type& multi) {
  const auto n = static_cast<std::size_t>(pointers.size());
  if (classes && static_cast<std::size_t>(classes->size()) != n) {
    throw py::value_error("classes must have one value per pointer");
  }
  py::array out = py::module_::import("numpy").attr("empty")(n, "dtype"_a = "object");
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  const py::str geomKey("__geom__"), ndimKey("_ndim"), emptyKey("_is_empty");
  const py::int_ dimension(ndim);
  const py::tuple noArguments;
  const std::uint64_t* p = pointers.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int8_t kind = classes ? classes->data()[i] : 1;
    if (kind == 0 || p[i] == 0) continue;  // None, as numpy made it
    auto* type = reinterpret_cast<PyTypeObject*>((kind == 1 ? line : multi).ptr());
    // object.__new__, as Python makes the object: it sets up the object's
    // inline attribute values, which tp_alloc alone leaves to a dictionary.
    const auto made = py::reinterpret_steal<py::object>(
        PyBaseObject_Type.tp_new(type, noArguments.ptr(), nullptr));
    if (!made) throw py::error_already_set();
    const auto pointer = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(p[i]));
    // Around Shapely's __setattr__, which would look each name up first.
    if (PyObject_GenericSetAttr(made.ptr(), geomKey.ptr(), pointer.ptr()) != 0 ||
        PyObject_GenericSetAttr(made.ptr(), ndimKey.ptr(), dimension.ptr()) != 0 ||
        PyObject_GenericSetAttr(made.ptr(), emptyKey.ptr(), Py_False) != 0) {
      throw py::error_already_set();
    }
    PyObject* old = slots[i];
    slots[i] = made.inc_ref().ptr();
    Py_XDECREF(old);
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
  m.def(
      "_geos_fast_paths",
      [] {
        py::dict paths;
        paths["coordinates"] = coordinateReads.load();
        paths["threaded"] = threadedMakes.load();
        paths["made_from_coordinates"] = coordinateMakes.load();
        return paths;
      },
      "How often lines_from_geos read coordinates straight from GEOS, and geos_line_strings "
      "made geometries on several threads; for the tests.");
  m.def("geos_pointers", &GeosPointers, py::arg("items"), py::arg("base"),
        "The GEOS pointers (uint64, 0 for None) of a list of Shapely 1.8 geometries; "
        "TypeError naming the first item that is no `base`.");
  m.def("wrap_geos", &WrapGeos, py::arg("pointers"), py::arg("classes"), py::arg("ndim"),
        py::arg("line"), py::arg("multi"),
        "Shapely 1.8 geometries (an object array) that take over the GEOS geometries "
        "`pointers`: per classes 0 None, 1 `line`, 2 `multi` (all `line` for None).");
}

}  // namespace polyjoin_python
