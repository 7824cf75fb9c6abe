// The C interface of the WebAssembly build: the joining of flat coordinate
// arrays and the tool's whole path (read a file's text, join, write a format)
// for JavaScript. Every result is an object owned by the caller, who reads it
// through the accessors and frees it with its pj_free_* function; a failing
// call returns null and leaves its message for pj_last_error, so that no C++
// exception ever crosses into JavaScript. Indices are size_t, 32 bits in
// wasm32, so JavaScript reads offsets, sources and segments as Uint32Array
// views without a copy.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/join_lines.h"
#include "io/formats.h"
#include "io/readers.h"
#include "io/table/attributes.h"
#include "io/table/end_values.h"
#include "io/table/segment_table.h"
#include "io/writers.h"

namespace {

static_assert(sizeof(std::size_t) == 4, "JavaScript reads indices as Uint32Array");
static_assert(sizeof(geometry::Segment) == 4 * sizeof(double), "segments are x0 y0 x1 y1");

// The flags of the options word, shared with web/js/api.js.
constexpr unsigned kDirected = 1;
constexpr unsigned kSplitAtJunctions = 2;
constexpr unsigned kProvenance = 4;
constexpr unsigned kStrict = 8;
constexpr unsigned kKeepFirst = 16;
constexpr unsigned kHasTolerance = 32;
constexpr unsigned kCollect = 64;

std::string lastError;

std::size_t liveBytes = 0;

void* CountedAlloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p) liveBytes += malloc_usable_size(p);
  return p;
}
void CountedFree(void* p) {
  if (!p) return;
  liveBytes -= malloc_usable_size(p);
  std::free(p);
}

// Runs `f`, turning any exception into a null result and a message.
template <typename F>
auto Guarded(const F& f) -> decltype(f()) {
  try {
    lastError.clear();
    return f();
  } catch (const std::bad_alloc&) {
    lastError = "out of memory";
  } catch (const std::exception& error) {
    lastError = error.what();
  }
  return nullptr;
}

geometry::LineJoinOptions JoinOptionsOf(int decimals, double tolerance, unsigned flags) {
  geometry::LineJoinOptions options;
  if (decimals >= 0) options.decimals = decimals;
  if (flags & kHasTolerance) options.tolerance = tolerance;
  options.directed = (flags & kDirected) != 0;
  options.splitAtJunctions = (flags & kSplitAtJunctions) != 0;
  options.provenance = (flags & kProvenance) != 0;
  geometry::ValidateLineJoinOptions(options);
  return options;
}

io::Format FormatOrFail(const char* name, bool reading) {
  const std::optional<io::Format> format = io::FormatNamed(name);
  const bool served = format && !io::IsGdalFormat(*format) &&
                      (reading ? io::CanRead(*format) : io::CanWrite(*format));
  if (!served) {
    throw std::invalid_argument(
        std::string("unknown ") + (reading ? "input" : "output") + " format '" + name +
        "' (one of " + (reading ? "txt, csv, wkt, geojson, dxf" : "wkt, geojson, csv, svg, dxf") +
        ")");
  }
  return *format;
}

}  // namespace

// Every C++ allocation of this build is counted (see pj_heap_in_use).
void* operator new(std::size_t size) {
  void* p = CountedAlloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}

// A file's segments as the tool reads them.
struct PjTable {
  io::SegmentTable table;
  std::string skipped;  // "2 POINT, 1 POLYGON", empty when nothing was skipped
  std::string name;     // the input's, for the joining's messages
};

// Joined polylines, with what the writers need beside them.
struct PjJoined {
  geometry::JoinedLines lines;
  std::vector<double> coords3;  // x y z per vertex, for 3-D arrays only
  io::LineAttributes attributes;
  bool provenance = false;  // asked for by the caller, not only needed by the attributes
  std::size_t closedCount = 0;
};

struct PjText {
  std::string text;
};

extern "C" {

// Bytes allocated and not yet freed, by C++ and by JavaScript through
// pj_alloc: the tests check that no call leaves any behind.
EMSCRIPTEN_KEEPALIVE std::size_t pj_heap_in_use() {
  return liveBytes;
}

// The buffers JavaScript copies its input into.
EMSCRIPTEN_KEEPALIVE void* pj_alloc(std::size_t size) {
  return CountedAlloc(size);
}
EMSCRIPTEN_KEEPALIVE void pj_dealloc(void* p) {
  CountedFree(p);
}

EMSCRIPTEN_KEEPALIVE const char* pj_last_error() {
  return lastError.c_str();
}

}  // extern "C"

namespace {

// The joining of segments from an array; `endZ` is empty for 2-D input.
PjJoined* JoinArray(std::span<const geometry::Segment> segments, const std::vector<double>& endZ,
                    const std::uint32_t* groups, int decimals, double tolerance, unsigned flags) {
  const geometry::LineJoinOptions options = JoinOptionsOf(decimals, tolerance, flags);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (const geometry::Coord& p : segments[s].pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        throw std::invalid_argument("segment " + std::to_string(s) + " has a non-finite x or y");
      }
    }
  }
  // Where a 2-D end (NaN Z) meets a 3-D one, the vertex takes the Z that is
  // there, as the tool does.
  std::vector<std::uint8_t> valued;
  if (std::any_of(endZ.begin(), endZ.end(), [](double z) { return std::isnan(z); })) {
    valued.reserve(endZ.size());
    for (const double z : endZ) valued.push_back(std::isnan(z) ? 0 : 1);
  }
  auto joined = std::make_unique<PjJoined>();
  joined->provenance = options.provenance;
  const std::span<const std::uint32_t> groupSpan =
      groups ? std::span<const std::uint32_t>(groups, segments.size())
             : std::span<const std::uint32_t>();
  joined->lines = geometry::JoinLines(segments, options, groupSpan, valued);
  if (!endZ.empty()) {
    const auto& points = joined->lines.points;
    joined->coords3.resize(3 * points.size());
    for (std::size_t v = 0; v < points.size(); ++v) {
      joined->coords3[3 * v] = points[v].x;
      joined->coords3[3 * v + 1] = points[v].y;
      joined->coords3[3 * v + 2] = endZ[joined->lines.sources[v]];
    }
  }
  for (const std::uint8_t c : joined->lines.closed) joined->closedCount += c;
  return joined.release();
}

}  // namespace

extern "C" {

// 2-D segments live in a buffer of the module's own segments, which
// JavaScript fills with x0 y0 x1 y1 ... (the layout of geometry::Segment), so
// that the joining reads them where they are, without a copy.
EMSCRIPTEN_KEEPALIVE std::vector<geometry::Segment>* pj_new_segments(std::size_t n) {
  return Guarded([&] { return new std::vector<geometry::Segment>(n); });
}
EMSCRIPTEN_KEEPALIVE double* pj_segments_data(std::vector<geometry::Segment>* segments) {
  return reinterpret_cast<double*>(segments->data());
}
EMSCRIPTEN_KEEPALIVE void pj_free_segments(std::vector<geometry::Segment>* segments) {
  delete segments;
}

// Joins the 2-D segments of a buffer from pj_new_segments; `groups` is null or
// holds one group per segment.
EMSCRIPTEN_KEEPALIVE PjJoined* pj_join(const std::vector<geometry::Segment>* segments,
                                       const std::uint32_t* groups, int decimals, double tolerance,
                                       unsigned flags) {
  return Guarded([&] { return JoinArray(*segments, {}, groups, decimals, tolerance, flags); });
}

// Joins `n` 3-D segments x0 y0 z0 x1 y1 z1 ...; each vertex takes the Z of
// the end that gave its point.
EMSCRIPTEN_KEEPALIVE PjJoined* pj_join3d(const double* data, std::size_t n,
                                         const std::uint32_t* groups, int decimals,
                                         double tolerance, unsigned flags) {
  return Guarded([&] {
    std::vector<geometry::Segment> segments(n);
    std::vector<double> endZ(2 * n);
    for (std::size_t e = 0; e < 2 * n; ++e) {
      segments[e / 2].pts[e % 2] = {data[3 * e], data[3 * e + 1]};
      endZ[e] = data[3 * e + 2];
    }
    return JoinArray(segments, endZ, groups, decimals, tolerance, flags);
  });
}

// Reads `size` bytes of `format` ("txt", "csv", "wkt", "geojson", "dxf");
// `name` names the input in messages ("NAME:LINE:COLUMN: ...").
EMSCRIPTEN_KEEPALIVE PjTable* pj_read(const char* bytes, std::size_t size, const char* format,
                                      const char* name, unsigned flags) {
  return Guarded([&]() -> PjTable* {
    const io::Format f = FormatOrFail(format, true);
    io::ReadResult read = io::ReadSegments(f, std::string_view(bytes, size), name,
                                           {.strict = (flags & kStrict) != 0});
    auto table = std::make_unique<PjTable>();
    table->table = std::move(read.table);
    table->skipped = read.skipped.summary();
    table->name = name;
    return table.release();
  });
}

// Joins a table as the tool does: `groupBy` is a JSON array of field names,
// the provenance the writers need is recorded whatever `flags` say. The
// table's M values may be moved to the ends that give vertices their M (see
// io::JoinWithEndValues), so a table is joined once.
EMSCRIPTEN_KEEPALIVE PjJoined* pj_join_table(PjTable* table, const char* groupBy, int decimals,
                                             double tolerance, unsigned flags) {
  return Guarded([&]() -> PjJoined* {
    geometry::LineJoinOptions options = JoinOptionsOf(decimals, tolerance, flags);
    const std::vector<std::string> names = nlohmann::json::parse(groupBy);
    io::AttributeOptions attributeOptions;
    try {
      attributeOptions.groupFields = io::FieldPositions(table->table, names);
    } catch (const io::UnknownFieldError& error) {
      throw io::UnknownFieldError(std::string("groupBy: ") + error.what());
    }
    attributeOptions.keepFirst = (flags & kKeepFirst) != 0;
    attributeOptions.provenance = options.provenance;
    const std::vector<std::uint32_t> groups =
        io::GroupsOf(table->table, attributeOptions.groupFields);
    auto joined = std::make_unique<PjJoined>();
    joined->provenance = options.provenance;
    options.provenance = options.provenance || io::NeedsChainSegments(attributeOptions);
    try {
      joined->lines = io::JoinWithEndValues(table->table, options, groups);
      std::vector<std::size_t> collections;
      if (flags & kCollect) collections = io::CollectByGroup(joined->lines, groups);
      joined->attributes = io::AttributesOfLines(table->table, joined->lines, attributeOptions);
      joined->attributes.collections = std::move(collections);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      // Named as the tool names it: the input, then what went wrong.
      throw std::runtime_error(table->name + ": " + error.what());
    }
    for (const std::uint8_t c : joined->lines.closed) joined->closedCount += c;
    return joined.release();
  });
}

// The joined polylines of `table` in `format`, as the tool writes them.
EMSCRIPTEN_KEEPALIVE PjText* pj_write(const PjTable* table, const PjJoined* joined,
                                      const char* format) {
  return Guarded([&]() -> PjText* {
    const io::Format f = FormatOrFail(format, false);
    auto text = std::make_unique<PjText>();
    io::WritePolylines(
        f, io::Drawing{table->table, joined->lines, joined->provenance, &joined->attributes},
        text->text);
    return text.release();
  });
}

EMSCRIPTEN_KEEPALIVE const double* pj_table_segments(const PjTable* t) {
  return reinterpret_cast<const double*>(t->table.segments.data());
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_table_size(const PjTable* t) {
  return t->table.segments.size();
}
// Bit 0: the input had Z; bit 1: it had M.
EMSCRIPTEN_KEEPALIVE unsigned pj_table_dimensions(const PjTable* t) {
  return (t->table.hasZ ? 1u : 0u) | (t->table.hasM ? 2u : 0u);
}
EMSCRIPTEN_KEEPALIVE const char* pj_table_skipped(const PjTable* t) {
  return t->skipped.c_str();
}
EMSCRIPTEN_KEEPALIVE void pj_free_table(PjTable* t) {
  delete t;
}

// With `dims` 3, the x y z coordinates of a 3-D array join; else x y.
EMSCRIPTEN_KEEPALIVE const double* pj_joined_coords(const PjJoined* j, int dims) {
  return dims == 3 ? j->coords3.data() : reinterpret_cast<const double*>(j->lines.points.data());
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_vertices(const PjJoined* j) {
  return j->lines.points.size();
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_lines(const PjJoined* j) {
  return j->lines.size();
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_closed_count(const PjJoined* j) {
  return j->closedCount;
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_joined_offsets(const PjJoined* j) {
  return j->lines.offsets.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pj_joined_closed(const PjJoined* j) {
  return j->lines.closed.data();
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_joined_sources(const PjJoined* j) {
  return j->lines.sources.data();
}
// The provenance items; 0 of them unless it was asked for.
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_items(const PjJoined* j) {
  return j->provenance ? j->lines.segments.size() : 0;
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_joined_segments(const PjJoined* j) {
  return j->lines.segments.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pj_joined_reversed(const PjJoined* j) {
  return j->lines.reversed.data();
}
EMSCRIPTEN_KEEPALIVE void pj_free_joined(PjJoined* j) {
  delete j;
}

EMSCRIPTEN_KEEPALIVE const char* pj_text_data(const PjText* t) {
  return t->text.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_text_size(const PjText* t) {
  return t->text.size();
}
EMSCRIPTEN_KEEPALIVE void pj_free_text(PjText* t) {
  delete t;
}

}  // extern "C"
