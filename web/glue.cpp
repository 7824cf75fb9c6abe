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

#include "geometry/end_gaps.h"
#include "geometry/join_lines.h"
#include "io/formats.h"
#include "io/join_request.h"
#include "io/readers.h"
#include "io/shapefile/shapefile.h"
#include "io/table/attributes.h"
#include "io/table/end_values.h"
#include "io/table/segment_table.h"
#include "io/writers.h"

namespace {

static_assert(sizeof(std::size_t) == 4, "JavaScript reads indices as Uint32Array");
static_assert(sizeof(geometry::Segment) == 4 * sizeof(double), "segments are x0 y0 x1 y1");

std::string lastError;
// What kind of failure lastError is, for JavaScript's error types: 0 any other
// (Error), 1 an option of the wrong kind or name (TypeError), 2 a value out
// of range (RangeError).
int lastErrorKind = 0;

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
    lastErrorKind = 0;
    return f();
  } catch (const std::bad_alloc&) {
    lastError = "out of memory";
  } catch (const std::length_error&) {
    // The standard library's own words ("vector") name no input.
    lastError = "the input is larger than the WebAssembly module's 4 GiB of memory can hold";
    lastErrorKind = 2;
  } catch (const io::OptionTypeError& error) {
    lastError = error.what();
    lastErrorKind = 1;
  } catch (const io::RequestError& error) {
    lastError = error.what();
    lastErrorKind = 2;
  } catch (const std::exception& error) {
    lastError = error.what();
  }
  return decltype(f())();
}

// The module's memory is 32-bit: 4 GiB at most, for everything at once. A
// join of an array peaks at 120 to 190 bytes a segment (the segments, their
// keys, the polylines), so that is about 25 million segments.
constexpr std::size_t kJoinBytesPerSegment = 170;
constexpr double kMostBytes = 4294967296.0;

// What an allocation failure says of `count` segments: that they were too
// many, and about how many the module can join.
io::RequestError TooManyToJoin(const std::string& what, std::size_t count) {
  const auto most = static_cast<std::size_t>(kMostBytes / kJoinBytesPerSegment);
  return io::RequestError(what + ": " + std::to_string(count) +
                          " segments are more than the WebAssembly module can join in its 4 GiB"
                          " of memory (about " +
                          std::to_string(most / 1000000) + " million at most)");
}

// Runs `f` on `count` segments; running out of memory is named as their
// number, not as the standard library's "vector" or "std::bad_alloc".
template <typename F>
auto Sized(const std::string& what, std::size_t count, const F& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw TooManyToJoin(what, count);
  } catch (const std::length_error&) {
    throw TooManyToJoin(what, count);
  }
}

// The formats this build serves: the native ones.
io::Format FormatOrFail(const char* name, bool reading) {
  const std::optional<io::Format> format = io::FormatNamed(name);
  const io::Route route =
      format ? (reading ? io::InfoOf(*format).read : io::InfoOf(*format).write) : io::Route::kNone;
  if (route != io::Route::kNative) {
    std::string list;
    for (const std::string_view served : io::FormatNames(reading, true)) {
      list += (list.empty() ? "" : ", ") + std::string(served);
    }
    throw io::RequestError(std::string("unknown ") + (reading ? "input" : "output") + " format '" +
                           name + "' (one of " + list + ")");
  }
  return *format;
}

// Per line, the group of its segments (they share one): empty without
// groups. A line's first vertex comes from an end of its group, as groups
// are part of the matching.
std::vector<std::uint32_t> LineGroupsOf(const io::JoinedDataset& joined) {
  std::vector<std::uint32_t> groups;
  if (joined.groups.empty()) return groups;
  groups.reserve(joined.lines.size());
  for (std::size_t line = 0; line < joined.lines.size(); ++line) {
    groups.push_back(joined.groups[joined.lines.sources[joined.lines.offsets[line]] / 2]);
  }
  return groups;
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

// A file's segments as the tool reads them, or an array's.
struct PjTable {
  io::SegmentTable table;
  std::string skipped;   // "2 POINT, 1 POLYGON", empty when nothing was skipped
  std::string warnings;  // what else the reader left out, as a JSON array of texts
  std::string name;      // the input's, for the joining's messages
};

// Joined polylines, with what the writers need beside them.
struct PjJoined {
  io::JoinedDataset joined;
  std::vector<double> coords3;  // x y z per vertex, for 3-D arrays only
  std::size_t groupFields = 0;  // the first of the attributes' fields that are groupBy's
};

// The dangling ends of joined lines and the gaps between them, as flat
// arrays for JavaScript.
struct PjGaps {
  geometry::DanglingEnds ends;
  std::vector<std::size_t> pairs;  // from, to per gap
  std::vector<double> distances;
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
EMSCRIPTEN_KEEPALIVE int pj_last_error_kind() {
  return lastErrorKind;
}

// The format table as JSON (see io::FormatTableJson), for the API's lists.
EMSCRIPTEN_KEEPALIVE const char* pj_formats() {
  static const std::string table = io::FormatTableJson();
  return table.c_str();
}

// A join request, its options set by name (see io::SetOption); each setter
// returns 0 and leaves its message when the option cannot be.
EMSCRIPTEN_KEEPALIVE io::JoinRequest* pj_request_new() {
  return Guarded([] { return new io::JoinRequest(); });
}
EMSCRIPTEN_KEEPALIVE void pj_request_free(io::JoinRequest* request) {
  delete request;
}
EMSCRIPTEN_KEEPALIVE int pj_request_set_bool(io::JoinRequest* request, const char* name,
                                             int value) {
  return Guarded([&] { return (io::SetOption(*request, name, value != 0), 1); });
}
EMSCRIPTEN_KEEPALIVE int pj_request_set_number(io::JoinRequest* request, const char* name,
                                               double value) {
  return Guarded([&] { return (io::SetOption(*request, name, value), 1); });
}
EMSCRIPTEN_KEEPALIVE int pj_request_set_text(io::JoinRequest* request, const char* name,
                                             const char* value) {
  return Guarded([&] { return (io::SetOption(*request, name, std::string(value)), 1); });
}
// `values` is a JSON array of texts.
EMSCRIPTEN_KEEPALIVE int pj_request_set_texts(io::JoinRequest* request, const char* name,
                                              const char* values) {
  return Guarded([&] {
    const nlohmann::json list = nlohmann::json::parse(values);
    if (!list.is_array() || !std::all_of(list.begin(), list.end(),
                                         [](const nlohmann::json& v) { return v.is_string(); })) {
      throw io::OptionTypeError(std::string(name) + " must be a list of texts");
    }
    io::SetOption(*request, name, list.get<std::vector<std::string>>());
    return 1;
  });
}
// Checks the whole request, and with `format` non-null what that output can
// hold, before any input is read.
EMSCRIPTEN_KEEPALIVE int pj_request_check(const io::JoinRequest* request, const char* format) {
  return Guarded([&] {
    if (format) {
      request->ValidateFor(FormatOrFail(format, false));
    } else {
      request->Validate();
    }
    return 1;
  });
}

}  // extern "C"

namespace {

// The joining of segments from an array, through the one join; `table` holds
// the segments and, for 3-D input, their ends' Z. With `polygons`, their
// polygons instead (the request's polygons set), whose rings come first.
PjJoined* JoinArray(PjTable& table, const std::uint32_t* groups, const io::JoinRequest& asked,
                    bool polygons = false) {
  io::JoinRequest request = asked;
  request.polygons = polygons;
  const std::vector<geometry::Segment>& segments = table.table.segments;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (const geometry::Coord& p : segments[s].pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        throw std::invalid_argument("segment " + std::to_string(s) + " has a non-finite x or y");
      }
    }
  }
  if (polygons) {
    asked.ExpectArrayPolygons("polygonize");
  } else {
    asked.ExpectLines("polygonize");
  }
  auto joined = std::make_unique<PjJoined>();
  const std::span<const std::uint32_t> groupSpan =
      groups ? std::span<const std::uint32_t>(groups, segments.size())
             : std::span<const std::uint32_t>();
  joined->joined = Sized("segments", segments.size(),
                         [&] { return io::RunJoin(table.table, request, groupSpan); });
  if (table.table.hasZ) {
    const auto& lines = joined->joined.lines;
    joined->coords3.resize(3 * lines.points.size());
    for (std::size_t v = 0; v < lines.points.size(); ++v) {
      joined->coords3[3 * v] = lines.points[v].x;
      joined->coords3[3 * v + 1] = lines.points[v].y;
      joined->coords3[3 * v + 2] = table.table.z[lines.sources[v]];
    }
  }
  return joined.release();
}

}  // namespace

extern "C" {

// 2-D segments live in a table of the module's own, whose segments
// JavaScript fills with x0 y0 x1 y1 ... (the layout of geometry::Segment), so
// that the joining reads them where they are, without a copy.
EMSCRIPTEN_KEEPALIVE PjTable* pj_new_segments(std::size_t n) {
  return Guarded([&] {
    // The module's memory is 32-bit: say what cannot be held, and how much can.
    if (n > std::vector<geometry::Segment>().max_size()) throw TooManyToJoin("segments", n);
    auto table = std::make_unique<PjTable>();
    Sized("segments", n, [&] { table->table.segments.resize(n); });
    return table.release();
  });
}
EMSCRIPTEN_KEEPALIVE double* pj_segments_data(PjTable* table) {
  return reinterpret_cast<double*>(table->table.segments.data());
}

// Joins the 2-D segments of a table from pj_new_segments; `groups` is null or
// holds one group per segment.
EMSCRIPTEN_KEEPALIVE PjJoined* pj_join(PjTable* table, const std::uint32_t* groups,
                                       const io::JoinRequest* request) {
  return Guarded([&] { return JoinArray(*table, groups, *request); });
}

// Joins `n` 3-D segments x0 y0 z0 x1 y1 z1 ...; each vertex takes the Z of
// the end that gave its point (a NaN Z gives way to one that is there).
EMSCRIPTEN_KEEPALIVE PjJoined* pj_join3d(const double* data, std::size_t n,
                                         const std::uint32_t* groups,
                                         const io::JoinRequest* request) {
  return Guarded([&] {
    PjTable table;
    Sized("segments", n, [&] {
      table.table.segments.resize(n);
      table.table.z.resize(2 * n);
    });
    table.table.hasZ = true;
    for (std::size_t e = 0; e < 2 * n; ++e) {
      table.table.segments[e / 2].pts[e % 2] = {data[3 * e], data[3 * e + 1]};
      table.table.z[e] = data[3 * e + 2];
    }
    return JoinArray(table, groups, *request);
  });
}

// The polygons of the 2-D segments of a table from pj_new_segments, or of `n`
// 3-D segments x0 y0 z0 x1 y1 z1 ...: the rings are the result's first lines
// (see pj_joined_polygon_rings), the lines left over (keepLines) after them.
EMSCRIPTEN_KEEPALIVE PjJoined* pj_polygonize(PjTable* table, const std::uint32_t* groups,
                                             const io::JoinRequest* request) {
  return Guarded([&] { return JoinArray(*table, groups, *request, true); });
}
EMSCRIPTEN_KEEPALIVE PjJoined* pj_polygonize3d(const double* data, std::size_t n,
                                               const std::uint32_t* groups,
                                               const io::JoinRequest* request) {
  return Guarded([&] {
    PjTable table;
    table.table.segments.resize(n);
    table.table.hasZ = true;
    table.table.z.resize(2 * n);
    for (std::size_t e = 0; e < 2 * n; ++e) {
      table.table.segments[e / 2].pts[e % 2] = {data[3 * e], data[3 * e + 1]};
      table.table.z[e] = data[3 * e + 2];
    }
    return JoinArray(table, groups, *request, true);
  });
}

// Nodes the 2-D segments of a table from pj_new_segments in place, under the
// request's node (ends where it asks for none), matching and `groups`; each
// noded segment's feature (pj_table_features) is then the input segment it
// is a piece of. Returns 0 and leaves its message on failure.
EMSCRIPTEN_KEEPALIVE int pj_node(PjTable* table, const std::uint32_t* groups,
                                 const io::JoinRequest* asked) {
  return Guarded([&] {
    io::JoinRequest request = *asked;
    if (request.node == io::JoinRequest::Noding::kNone)
      request.node = io::JoinRequest::Noding::kEnds;
    io::SegmentTable& t = table->table;
    t.feature.resize(t.segments.size());
    for (std::size_t s = 0; s < t.feature.size(); ++s) t.feature[s] = s;
    const std::span<const std::uint32_t> groupSpan =
        groups ? std::span<const std::uint32_t>(groups, t.segments.size())
               : std::span<const std::uint32_t>();
    io::NodeTable(t, request, groupSpan);
    return 1;
  });
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_table_features(const PjTable* t) {
  return t->table.feature.data();
}

// Reads `size` bytes of `format` (a native format's name); `name` names the
// input in messages ("NAME:LINE:COLUMN: ...").
EMSCRIPTEN_KEEPALIVE PjTable* pj_read(const char* bytes, std::size_t size, const char* format,
                                      const char* name, int strict) {
  return Guarded([&]() -> PjTable* {
    const io::Format f = FormatOrFail(format, true);
    io::ReadResult read;
    try {
      read = io::ReadSegments(f, std::string_view(bytes, size), name, {.strict = strict != 0});
    } catch (const std::bad_alloc&) {
      throw io::RequestError(std::string(name) + ": " + std::to_string(size) +
                             " bytes are more than the WebAssembly module can read in its 4 GiB"
                             " of memory");
    } catch (const std::length_error&) {
      throw io::RequestError(std::string(name) + ": " + std::to_string(size) +
                             " bytes are more than the WebAssembly module can read in its 4 GiB"
                             " of memory");
    }
    auto table = std::make_unique<PjTable>();
    table->table = std::move(read.table);
    table->skipped = read.skipped.summary();
    table->warnings = nlohmann::json(read.warnings).dump();
    table->name = name;
    return table.release();
  });
}

// Reads a Shapefile's .shp with its .dbf (`dbfSize` 0: none), and the texts
// of its .cpg and .prj (null: none); `name` is the .shp's.
EMSCRIPTEN_KEEPALIVE PjTable* pj_read_shapefile(const char* shp, std::size_t shpSize,
                                                const char* dbf, std::size_t dbfSize,
                                                const char* cpg, const char* prj, const char* name,
                                                int strict) {
  return Guarded([&]() -> PjTable* {
    io::ReadResult read = io::shapefile::ReadShapefile(
        {std::string_view(shp, shpSize), std::string_view(dbf, dbfSize),
         cpg ? std::string_view(cpg) : std::string_view(),
         prj ? std::string_view(prj) : std::string_view()},
        name, {.strict = strict != 0});
    auto table = std::make_unique<PjTable>();
    table->table = std::move(read.table);
    table->skipped = read.skipped.summary();
    table->warnings = nlohmann::json(read.warnings).dump();
    table->name = name;
    return table.release();
  });
}

// Joins a table as the tool does. The table's M values may be moved to the
// ends that give vertices their M (see io::RunJoin), so a table is joined once.
EMSCRIPTEN_KEEPALIVE PjJoined* pj_join_table(PjTable* table, const io::JoinRequest* request) {
  return Guarded([&]() -> PjJoined* {
    request->ExpectLines("polygonize");
    auto joined = std::make_unique<PjJoined>();
    try {
      joined->joined = Sized(table->name, table->table.segments.size(),
                             [&] { return io::RunJoin(table->table, *request); });
      joined->groupFields = request->groupBy.size();
    } catch (const io::RequestError&) {
      throw;
    } catch (const io::UnknownFieldError& error) {
      throw io::RequestError(std::string("groupBy: ") + error.what());
    } catch (const std::exception& error) {
      // Named as the tool names it: the input, then what went wrong.
      throw std::runtime_error(table->name + ": " + error.what());
    }
    return joined.release();
  });
}

// The joined polylines of `table` in `format`, as the tool writes them.
EMSCRIPTEN_KEEPALIVE PjText* pj_write(const PjTable* table, const PjJoined* joined,
                                      const char* format) {
  return Guarded([&]() -> PjText* {
    const io::Format f = FormatOrFail(format, false);
    auto text = std::make_unique<PjText>();
    const io::JoinedDataset& result = joined->joined;
    io::WritePolylines(
        f, io::Drawing{table->table, result.lines, result.provenance, &result.attributes},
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
// What an output in `format` leaves out of the table's M, "" for nothing.
EMSCRIPTEN_KEEPALIVE const char* pj_m_not_written(const PjTable* t, const char* format) {
  static std::string text;
  const std::optional<io::Format> f = io::FormatNamed(format);
  text = f ? io::MNotWritten(*f, t->table) : std::string();
  return text.c_str();
}
// What else the reader left out, as a JSON array of sentences.
EMSCRIPTEN_KEEPALIVE const char* pj_table_warnings(const PjTable* t) {
  return t->warnings.c_str();
}
// The table's CRS as JSON: {"wkt": ..., "code": ...}, empty texts for none.
EMSCRIPTEN_KEEPALIVE const char* pj_table_crs(const PjTable* t) {
  static std::string text;
  text = nlohmann::json{{"wkt", t->table.crsWkt}, {"code", t->table.crsCode}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.c_str();
}
EMSCRIPTEN_KEEPALIVE void pj_free_table(PjTable* t) {
  delete t;
}

// With `dims` 3, the x y z coordinates of a 3-D array join; else x y.
EMSCRIPTEN_KEEPALIVE const double* pj_joined_coords(const PjJoined* j, int dims) {
  return dims == 3 ? j->coords3.data()
                   : reinterpret_cast<const double*>(j->joined.lines.points.data());
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_vertices(const PjJoined* j) {
  return j->joined.lines.points.size();
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_lines(const PjJoined* j) {
  return j->joined.lines.size();
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_closed_count(const PjJoined* j) {
  return j->joined.closedCount;
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_joined_offsets(const PjJoined* j) {
  return j->joined.lines.offsets.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pj_joined_closed(const PjJoined* j) {
  return j->joined.lines.closed.data();
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_joined_sources(const PjJoined* j) {
  return j->joined.lines.sources.data();
}
// The provenance items; 0 of them unless it was asked for.
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_items(const PjJoined* j) {
  return j->joined.provenance ? j->joined.lines.segments.size() : 0;
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_joined_segments(const PjJoined* j) {
  return j->joined.lines.segments.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pj_joined_reversed(const PjJoined* j) {
  return j->joined.lines.reversed.data();
}
// With polygons: where each polygon's rings start among the lines, and
// their end (polygons + 1 values); the counts of --stats.
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_polygons(const PjJoined* j) {
  return j->joined.PolygonCount();
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_joined_polygon_rings(const PjJoined* j) {
  return j->joined.polygonRings.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_holes(const PjJoined* j) {
  return j->joined.holeCount;
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_dangles(const PjJoined* j) {
  return j->joined.dangleCount;
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_joined_cut_edges(const PjJoined* j) {
  return j->joined.cutEdgeCount;
}

// Per line, its group (numbered from 0 in order of first appearance); null
// without groups. The caller frees it with pj_dealloc.
EMSCRIPTEN_KEEPALIVE std::uint32_t* pj_joined_line_groups(const PjJoined* j) {
  return Guarded([&]() -> std::uint32_t* {
    const std::vector<std::uint32_t> groups = LineGroupsOf(j->joined);
    if (groups.empty()) return nullptr;
    auto* out = static_cast<std::uint32_t*>(CountedAlloc(4 * groups.size()));
    if (!out) throw std::bad_alloc();
    std::copy(groups.begin(), groups.end(), out);
    return out;
  });
}

EMSCRIPTEN_KEEPALIVE void pj_free_joined(PjJoined* j) {
  delete j;
}

}  // extern "C"

namespace {

// A field's value as JSON: NULL and NaN as null, a boolean field's as true
// or false, a JSON field's as its JSON.
nlohmann::json JsonOf(const io::Field& field, const io::FieldValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    if (field.subtype == io::Field::Subtype::kBoolean) return *i != 0;
    return *i;
  }
  if (const auto* d = std::get_if<double>(&value)) {
    return std::isfinite(*d) ? nlohmann::json(*d) : nlohmann::json();
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (field.subtype == io::Field::Subtype::kJson) {
      nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
    }
    return *text;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// The lines at the positions of `linesJson` (a JSON array) as JSON: the
// attributes' field names, how many of them are the groups', and per line
// its vertices, closedness, values, and with provenance its features' ids;
// with `detail` also the input end of each vertex (its segment, end and
// feature) and, with provenance, its segments head to tail.
EMSCRIPTEN_KEEPALIVE PjText* pj_line_rows(const PjTable* table, const PjJoined* joined,
                                          const char* linesJson, int detail) {
  return Guarded([&]() -> PjText* {
    const io::JoinedDataset& result = joined->joined;
    const geometry::JoinedLines& lines = result.lines;
    const io::LineAttributes& attributes = result.attributes;
    nlohmann::json fields = nlohmann::json::array();
    for (const io::Field& field : attributes.fields) fields.push_back(field.name);
    nlohmann::json rows = nlohmann::json::array();
    for (const nlohmann::json& at : nlohmann::json::parse(linesJson)) {
      const std::size_t line = at.get<std::size_t>();
      if (line >= lines.size()) {
        throw io::RequestError("line " + std::to_string(line) + " is not one of the " +
                               std::to_string(lines.size()) + " lines");
      }
      const std::size_t first = lines.offsets[line], end = lines.offsets[line + 1];
      nlohmann::json row{
          {"line", line}, {"vertices", end - first}, {"closed", lines.closed[line] != 0}};
      nlohmann::json values = nlohmann::json::array();
      if (line < attributes.rows.size()) {
        for (std::size_t f = 0; f < attributes.fields.size(); ++f) {
          values.push_back(JsonOf(attributes.fields[f], attributes.rows[line][f]));
        }
      }
      row["values"] = values;
      if (attributes.provenance && line < attributes.fids.size())
        row["fids"] = attributes.fids[line];
      if (detail) {
        const auto featureOf = [&](std::size_t segment) {
          return table->table.feature.empty()
                     ? static_cast<std::int64_t>(segment)
                     : table->table.featureIds[table->table.feature[segment]];
        };
        nlohmann::json sources = nlohmann::json::array();
        for (std::size_t v = first; v < end; ++v) {
          const std::size_t source = lines.sources[v];
          sources.push_back(
              {{"segment", source / 2}, {"end", source % 2}, {"feature", featureOf(source / 2)}});
        }
        row["sources"] = sources;
        if (result.provenance) {
          nlohmann::json segments = nlohmann::json::array();
          for (std::size_t item = first - line; item + line + 1 < end; ++item) {
            const std::size_t segment = lines.segments[item];
            segments.push_back({{"segment", segment},
                                {"reversed", lines.reversed[item] != 0},
                                {"feature", featureOf(segment)}});
          }
          row["segments"] = segments;
        }
      }
      rows.push_back(std::move(row));
    }
    auto text = std::make_unique<PjText>();
    text->text =
        nlohmann::json{{"fields", fields}, {"groupFields", joined->groupFields}, {"rows", rows}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text.release();
  });
}

// The dangling ends of joined lines and the gaps between them (see
// geometry/end_gaps.h).
EMSCRIPTEN_KEEPALIVE PjGaps* pj_gaps(const PjJoined* joined) {
  return Guarded([&] {
    auto gaps = std::make_unique<PjGaps>();
    // Lines of different groups never join: their ends are apart.
    gaps->ends = geometry::FindEndGaps(joined->joined.lines, LineGroupsOf(joined->joined));
    for (const geometry::EndGap& gap : gaps->ends.gaps) {
      gaps->pairs.push_back(gap.from);
      gaps->pairs.push_back(gap.to);
      gaps->distances.push_back(gap.distance);
    }
    return gaps.release();
  });
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_gaps_ends(const PjGaps* g) {
  return g->ends.points.size();
}
EMSCRIPTEN_KEEPALIVE const double* pj_gaps_points(const PjGaps* g) {
  return reinterpret_cast<const double*>(g->ends.points.data());
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_gaps_lines(const PjGaps* g) {
  return g->ends.lines.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pj_gaps_tails(const PjGaps* g) {
  return g->ends.tail.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t pj_gaps_count(const PjGaps* g) {
  return g->distances.size();
}
EMSCRIPTEN_KEEPALIVE const std::size_t* pj_gaps_pairs(const PjGaps* g) {
  return g->pairs.data();
}
EMSCRIPTEN_KEEPALIVE const double* pj_gaps_distances(const PjGaps* g) {
  return g->distances.data();
}
// The smallest tolerance that closes every gap no longer than `below`.
EMSCRIPTEN_KEEPALIVE double pj_gaps_tolerance(const PjGaps* g, double below) {
  return geometry::ToleranceClosing(g->ends.gaps, g->ends.points, below);
}
EMSCRIPTEN_KEEPALIVE void pj_free_gaps(PjGaps* g) {
  delete g;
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
