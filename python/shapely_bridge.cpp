/*
 * Moves batches of line strings between geometries and flat numpy arrays, with WKB as the common
 * form in both directions. For input, a fresh WkbReader parses each geometry and appends to one
 * RaggedLines shared by the batch, which ToArrays turns into arrays once the last geometry is
 * read. A geometry that cannot be read throws, so the caller gets the whole batch or an exception.
 * For output, GeosLineStrings builds WKB per polyline and has GEOS parse it. Both GEOS paths call
 * through a table of function addresses supplied by Python.
 */
#include "python/shapely_bridge.h"

#include <pybind11/numpy.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace py = pybind11;

namespace polyjoin_python {
namespace {

// Collections deeper than this are refused rather than followed: WKB from a
// hostile source must not exhaust the stack.
constexpr int kMaxDepth = 64;

// Line string i has vertices offsets[i] up to, not including, offsets[i + 1], and came from
// geometry owners[i], so offsets stays one longer than owners. Lines of 2 and 3 vertices give
// offsets 0, 2, 5. xy holds two doubles per vertex and z one, so z.size() is the vertex count.
struct RaggedLines {
  std::vector<double> xy;
  std::vector<double> z;  // per vertex, NaN without Z
  bool anyZ = false;
  std::vector<std::int64_t> offsets{0};
  std::vector<std::int64_t> owners;
};

// Used for error text only. `base` is the type code with its dimension flags already removed.
std::string TypeName(std::uint32_t base) {
  switch (base) {
    case 1:
      return "Point";
    case 3:
      return "Polygon";
    case 4:
      return "MultiPoint";
    case 6:
      return "MultiPolygon";
    default:
      return "geometry of WKB type " + std::to_string(base);
  }
}

// A cursor over the bytes of one geometry. at_ moves only after Need has passed, so it never
// exceeds bytes_.size(). The span does not own its bytes, which must outlive the reader.
class WkbReader {
 public:
  WkbReader(std::span<const unsigned char> bytes, std::size_t position)
      : bytes_(bytes), position_(position) {}

  // Appends to `out` as it parses, so after a throw `out` may hold part of a geometry and must be
  // dropped.
  void Read(RaggedLines& out) {
    Geometry(out, 0, false);
    if (at_ != bytes_.size()) Fail("has bytes after its end");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw py::value_error("geometry " + std::to_string(position_) + ": its WKB " + what);
  }

  void Need(std::size_t n) const {
    // at_ is at most the size, so the subtraction cannot wrap, whereas at_ + n could for a huge n.
    if (bytes_.size() - at_ < n) Fail("ends early");
  }

  std::uint32_t U32(bool little) {
    Need(4);
    std::uint32_t v = 0;
    std::memcpy(&v, bytes_.data() + at_, 4);
    at_ += 4;
    // On a little-endian machine the big-endian bytes 00 00 00 02 load as 0x02000000, and the swap
    // makes them 2.
    if (little != (std::endian::native == std::endian::little)) v = __builtin_bswap32(v);
    return v;
  }

  double F64(bool little) {
    Need(8);
    std::uint64_t v = 0;
    std::memcpy(&v, bytes_.data() + at_, 8);
    at_ += 8;
    if (little != (std::endian::native == std::endian::little)) v = __builtin_bswap64(v);
    return std::bit_cast<double>(v);
  }

  // Reads one geometry from at_ and calls itself for the parts of a collection. Each part has its
  // own header, so byte order and dimensions are worked out afresh at every level. lineOnly is set
  // for the parts of a MultiLineString, where another collection is refused.
  void Geometry(RaggedLines& out, int depth, bool lineOnly) {
    if (depth > kMaxDepth) Fail("nests collections too deeply");
    Need(1);
    const unsigned char order = bytes_[at_++];
    if (order > 1) Fail("has a byte order that is neither 0 nor 1");
    const bool little = order == 1;
    const std::uint32_t type = U32(little);
    const std::uint32_t code = type & 0x0FFFFFFFu;
    // Dimensions come either from high bits or from thousands. 3002 gives base 2 and iso 3, a line
    // string with Z and M; 0x80000002 gives code 2 with Z from the top bit.
    const std::uint32_t base = code % 1000;
    const std::uint32_t iso = code / 1000;
    const bool hasZ = (type & 0x80000000u) || iso == 1 || iso == 3;
    const bool hasM = (type & 0x40000000u) || iso == 2 || iso == 3;
    // The four bytes come before the count, so they must be consumed for the count to be read from
    // the right place.
    if (type & 0x20000000u) U32(little);  // an SRID, which joining does not use
    const std::size_t dims = 2 + (hasZ ? 1 : 0) + (hasM ? 1 : 0);
    if (base == 2) {
      const std::uint32_t n = U32(little);
      // Checked before the loop so that a false count fails here instead of growing the vectors
      // first. Two vertices with Z need 2 * 3 * 8 = 48 bytes. The product is taken in size_t
      // because it can exceed 32 bits.
      Need(static_cast<std::size_t>(n) * dims * 8);
      // An empty line string flagged with Z does not widen the batch to three columns.
      out.anyZ = out.anyZ || (hasZ && n > 0);
      for (std::uint32_t v = 0; v < n; ++v) {
        out.xy.push_back(F64(little));
        out.xy.push_back(F64(little));
        out.z.push_back(hasZ ? F64(little) : std::numeric_limits<double>::quiet_NaN());
        // Read only to step over M, which follows Z in each vertex.
        if (hasM) F64(little);
      }
      // An empty line string still gets an entry, repeating the previous offset, so offsets and
      // owners stay in step.
      out.offsets.push_back(static_cast<std::int64_t>(out.z.size()));
      out.owners.push_back(static_cast<std::int64_t>(position_));
      return;
    }
    if ((base == 5 || base == 7) && !lineOnly) {
      const std::uint32_t n = U32(little);
      Need(static_cast<std::size_t>(n) * 5);  // every part has at least its header
      // Parts append straight to `out` under the same position_, so one geometry can yield several
      // line strings, or none if it has no parts.
      for (std::uint32_t i = 0; i < n; ++i) Geometry(out, depth + 1, base == 5);
      return;
    }
    throw py::type_error("geometry " + std::to_string(position_) + " is a " + TypeName(base) +
                         ": only LineStrings, MultiLineStrings and GeometryCollections of them "
                         "join");
  }

  std::span<const unsigned char> bytes_;
  std::size_t position_;
  std::size_t at_ = 0;
};

// What reading gives Python: the ragged layout, and the geometry each line
// string came from.
struct LineStrings {
  py::array coords;
  py::array offsets;
  py::array owners;
};

// Interleaves xy and z into rows of d values: with d = 3, vertex 2 fills c[6] to c[8].
LineStrings ToArrays(RaggedLines&& lines) {
  const std::size_t m = lines.z.size();
  const std::size_t d = lines.anyZ ? 3 : 2;
  py::array_t<double> coords({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(d)});
  double* c = coords.mutable_data();
  for (std::size_t v = 0; v < m; ++v) {
    c[v * d] = lines.xy[2 * v];
    c[v * d + 1] = lines.xy[2 * v + 1];
    if (d == 3) c[v * d + 2] = lines.z[v];
  }
  // Given no base object, array_t copies the vectors, so the arrays outlive `lines`.
  return {coords, py::array_t<std::int64_t>(lines.offsets.size(), lines.offsets.data()),
          py::array_t<std::int64_t>(lines.owners.size(), lines.owners.data())};
}

// Line strings of a sequence of WKB bytes (None skipped).
LineStrings LinesFromWkb(const py::sequence& items) {
  RaggedLines lines;
  const auto n = static_cast<std::size_t>(py::len(items));
  for (std::size_t i = 0; i < n; ++i) {
    const py::object item = items[i];
    // Skipped items still count in i: a line, None and a line give owners 0 and 2.
    if (item.is_none()) continue;
    if (!PyBytes_Check(item.ptr())) {
      throw py::type_error("geometry " + std::to_string(i) + " is not WKB bytes");
    }
    // `item` holds a reference to the bytes object, which keeps this pointer valid while the
    // reader runs.
    const auto* data = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(item.ptr()));
    WkbReader({data, static_cast<std::size_t>(PyBytes_GET_SIZE(item.ptr()))}, i).Read(lines);
  }
  return ToArrays(std::move(lines));
}

// The GEOS C functions that Shapely 1.8 has loaded, and its context handle.
struct Geos {
  using Handle = void*;
  // Passed as the first argument of every function below.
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
    // Throws ValueError for an absent name, so the table is complete before any GEOS call is made.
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
  // Both deleters capture `geos` by reference. It is declared first and so destroyed last, after
  // the writer.
  const auto writerDeleter = [&](void* w) { geos.writerDestroy(geos.handle, w); };
  std::unique_ptr<void, decltype(writerDeleter)> writer(geos.writerCreate(geos.handle),
                                                        writerDeleter);
  if (!writer) throw std::runtime_error("GEOS cannot make a WKB writer");
  // Dimension 3 lets the writer put out Z for geometries that have it; with 2 it would be lost.
  geos.writerSetDimension(geos.handle, writer.get(), 3);
  const auto bufferDeleter = [&](unsigned char* b) { geos.free(geos.handle, b); };
  RaggedLines lines;
  const std::uint64_t* p = pointers.data();
  for (py::ssize_t i = 0; i < pointers.size(); ++i) {
    if (p[i] == 0) continue;
    std::size_t size = 0;
    // GEOS allocated this buffer, so GEOS must free it. The unique_ptr does so on each pass, also
    // when the reader throws.
    std::unique_ptr<unsigned char, decltype(bufferDeleter)> wkb(
        geos.writerWrite(geos.handle, writer.get(), reinterpret_cast<const void*>(p[i]), &size),
        bufferDeleter);
    if (!wkb) throw py::value_error("geometry " + std::to_string(i) + ": GEOS cannot write it");
    WkbReader({wkb.get(), size}, static_cast<std::size_t>(i)).Read(lines);
  }
  return ToArrays(std::move(lines));
}

// One new GEOS LineString per polyline of (coords, offsets), as pointers the
// caller then owns.
py::array_t<std::uint64_t> GeosLineStrings(
    const py::array_t<double, py::array::c_style>& coords,
    const py::array_t<std::int64_t, py::array::c_style>& offsets, const py::dict& functions) {
  const Geos geos = Geos::From(functions);
  if (coords.ndim() != 2 || (coords.shape(1) != 2 && coords.shape(1) != 3)) {
    throw py::value_error("coords must have shape (m, 2) or (m, 3)");
  }
  const auto d = static_cast<std::size_t>(coords.shape(1));
  const auto lines = static_cast<std::size_t>(offsets.size()) - 1;
  // c_style guarantees contiguous rows, so coordinate k of vertex v is at v * d + k.
  const double* c = coords.data();
  const std::int64_t* o = offsets.data();
  py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(lines));
  std::uint64_t* made = out.mutable_data();
  // One buffer serves all polylines. Each fills 9 header bytes plus 8 * d per vertex: three 2D
  // vertices take 9 + 48 = 57.
  std::string wkb;
  const auto append = [&](const void* v, std::size_t n) {
    wkb.append(static_cast<const char*>(v), n);
  };
  // Little-endian extended WKB, Z flagged in the type.
  const std::uint32_t type = d == 3 ? 0x80000002u : 2u;
  for (std::size_t i = 0; i < lines; ++i) {
    wkb.clear();
    wkb.push_back(1);
    std::uint32_t t = type;
    // Offsets must not decrease, since the difference becomes an unsigned vertex count.
    std::uint32_t n = static_cast<std::uint32_t>(o[i + 1] - o[i]);
    if constexpr (std::endian::native != std::endian::little) {
      t = __builtin_bswap32(t);
      n = __builtin_bswap32(n);
    }
    append(&t, 4);
    append(&n, 4);
    for (auto v = static_cast<std::size_t>(o[i]); v < static_cast<std::size_t>(o[i + 1]); ++v) {
      for (std::size_t k = 0; k < d; ++k) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(c[v * d + k]);
        if constexpr (std::endian::native != std::endian::little) bits = __builtin_bswap64(bits);
        append(&bits, 8);
      }
    }
    void* geometry =
        geos.fromWkb(geos.handle, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
    // The caller never receives `out` when this throws, so the geometries already made are
    // destroyed first. A failure at polyline 2 frees made[0] and made[1]; later entries are not
    // yet written and must not be touched.
    if (!geometry) {
      for (std::size_t k = 0; k < i; ++k)
        geos.destroy(geos.handle, reinterpret_cast<void*>(made[k]));
      throw py::value_error("polyline " + std::to_string(i) + ": GEOS cannot make a LineString");
    }
    made[i] = reinterpret_cast<std::uintptr_t>(geometry);
  }
  return out;
}

}  // namespace

// Registers the result class and the three functions. The value_error and type_error thrown above
// reach Python as ValueError and TypeError.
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
  m.def("geos_line_strings", &GeosLineStrings, py::arg("coords"), py::arg("offsets"),
        py::arg("functions"),
        "New GEOS LineStrings, one per polyline of (coords, offsets), as uint64 pointers that "
        "the caller owns.");
}

}  // namespace polyjoin_python
