// The one join of every front end: what the user asks for (JoinRequest), its
// rules and their messages, and RunJoin, which joins a dataset under it. The
// tool, the Python module, the WebAssembly package and the QGIS plugin parse
// their own inputs into a request and present the JoinedDataset; none of them
// checks an option or groups a feature itself.
//
// Contract:
// - Validate() is the only check of the options: decimals 0 to 15, tolerance
//   finite and >= 0, not both; collect not with provenance; no empty field
//   name in groupBy; polygons not with directed or split-at-junctions (a
//   face's rings have no direction and pass through every junction) nor with
//   provenance (a face is no chain of segments in order: the polygons' first
//   segments tell their attributes, and nothing lists the rest); keep-lines
//   only with polygons. ValidateFor(format) adds what the output can hold
//   (collect needs a format with multi-part lines, polygons one that writes
//   polygons, keep-lines one that holds polygons and lines side by side).
//   Both throw RequestError, whose what() names the option by its plain name
//   ("decimals", "collect").
// - RunJoin validates the request, resolves groupBy against the dataset's
//   fields (ASCII case aside where that tells one field; UnknownFieldError
//   names the fields there are), groups the segments by the one group rule
//   (see GroupsOf in io/table/attributes.h: NULL and NaN are missing and equal to
//   each other, -0.0 equals 0.0, the empty string is a value), joins with
//   every vertex's Z and M (io/table/end_values.h), and gives the lines their
//   attributes: the group fields, with keepFirst the other fields of the
//   chain's first feature, with provenance its features' ids and segments.
//   With collect the lines of each group are put together (see
//   CollectByGroup).
// - Noding (node: ends or crossings) comes first: the table is replaced by its
//   noded form (io/table/noded_table.h: each piece takes its origin's feature
//   and attributes, each end the Z and M of the input end it came from, a
//   crossing's new point the Z along its origin and no M), noded under the
//   request's matching and within each group, and then joined or polygonized
//   as any table is. A crossing's point is the one output vertex that is no
//   input point. With provenance a line's segments are the input segments of
//   its pieces (JoinedDataset::origins).
// - Polygons (polygons) are the faces of the (noded) segments, each group on
//   its own (geometry/polygonize.h), in the drawing layout of
//   io/table/drawing.h: their rings as closed lines, and with keepLines the
//   edges that bound no face (dangles and cut edges) joined under the request
//   into lines after them. A ring's vertex takes its Z and M as a joined
//   vertex does (the earliest end at its point with one, each apart). A
//   polygon carries the group's values, and with
//   keepFirst the other fields of its first segment's feature (the earliest
//   segment of its shell, which orders the polygons); collect gives one
//   MultiPolygon per group (and one MultiLineString per group of the lines
//   left over).
// - Callers that code their groups themselves (numpy's integer groups,
//   pandas' factorized columns) pass them as `groups`, one per segment, with
//   an empty groupBy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geometry/join_lines.h"
#include "io/formats.h"
#include "io/table/attributes.h"
#include "io/table/segment_table.h"

namespace io {

// An option the user gave that cannot be: a usage error in every front end.
class RequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// An option of the wrong kind (a flag that is not a boolean, decimals that
// are not an integer) or of no known name: TypeError in Python and
// JavaScript.
class OptionTypeError : public RequestError {
 public:
  using RequestError::RequestError;
};

struct JoinRequest {
  std::optional<int> decimals;       // match on x and y rounded to this many decimals
  std::optional<double> tolerance;   // match end points within this distance
  bool directed = false;             // never turn a segment round
  bool splitAtJunctions = false;     // never grow through a point of three or more ends
  bool provenance = false;           // record each line's segments and features
  std::vector<std::string> groupBy;  // join only within equal values of these fields
  bool keepFirst = false;            // also the other fields, of each line's first feature
  bool collect = false;              // one multi-part line per group
  enum class Noding { kNone, kEnds, kCrossings };
  Noding node = Noding::kNone;  // split segments where others end on them (and cross them)
  bool polygons = false;        // the faces as polygons, instead of lines
  bool keepLines = false;       // with polygons, the edges that bound no face as lines too

  void Validate() const;
  void ValidateFor(Format output) const;
  // For a call that presents lines alone (a binding's join): RequestError when
  // the request asks for polygons, naming `polygonCall`, the one that gives
  // them.
  void ExpectLines(std::string_view polygonCall) const;
  // For a call that builds polygons of bare arrays (no fields, no
  // collections): OptionTypeError naming group-by, keep or collect, which it
  // cannot take.
  void ExpectArrayPolygons(std::string_view call) const;
  // The engine's options for this request, with the chain segments the
  // attributes need recorded even where provenance was not asked for.
  geometry::LineJoinOptions EngineOptions() const;
};

// A value of an option as a binding hands it over by name: nothing (None,
// undefined), a boolean, an integer, a real number, a text or a list of texts.
using OptionValue =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::string>>;

// Sets the option `name` of `request`, for the front ends that pass options
// by name (the JavaScript API, the Python module). Names are matched with
// case, '_' and '-' aside, so that "splitAtJunctions", "split_at_junctions"
// and "split-at-junctions" are one option; messages use `name` as given.
// Throws OptionTypeError for an unknown name or a value of the wrong kind,
// RequestError for a value out of range; Validate() checks the whole.
void SetOption(JoinRequest& request, std::string_view name, const OptionValue& value);

// The names of the request's options, in their plain spelling ("decimals",
// "split-at-junctions", ...), for the bindings' own checks and help.
std::span<const std::string_view> OptionNames();

// What a join gives every front end.
struct JoinedDataset {
  geometry::JoinedLines lines;
  // Per segment, numbered densely in the order of first appearance, when made
  // from groupBy; empty without groups, and where the caller gave its own
  // (unless noded: then per noded segment, its origin's group).
  std::vector<std::uint32_t> groups;
  // With noding: per noded segment (the table's segments after RunJoin), the
  // input segment it is a piece of. A line's provenance names these input
  // segments, one for each of its pieces.
  std::vector<std::size_t> origins;
  // With polygons: where each polygon's rings start in `lines`, and their end;
  // the lines after polygonRings.back() are those left over (keepLines). Empty
  // for a join.
  std::vector<std::size_t> polygonRings;
  std::size_t holeCount = 0;
  std::size_t dangleCount = 0;   // edges that end at a point of no other
  std::size_t cutEdgeCount = 0;  // edges with one face on both sides
  std::size_t PolygonCount() const { return polygonRings.empty() ? 0 : polygonRings.size() - 1; }
  // The lines that are no ring: every line of a join.
  std::size_t LineCount() const {
    return lines.size() - (polygonRings.empty() ? 0 : polygonRings.back());
  }
  std::size_t closedCount = 0;  // lines that are loops (never the rings)
  LineAttributes attributes;
  bool provenance = false;  // asked for, not only needed by the attributes
};

// Joins `table` under `request` (see above). The table's M values may be moved
// to the ends that give vertices their M, and with noding the table is
// replaced by the noded one (which writers then draw), so a table is joined
// once.
JoinedDataset RunJoin(SegmentTable& table, const JoinRequest& request,
                      std::span<const std::uint32_t> groups = {});

// RunJoin's noding step alone, for the front ends that give the noded
// segments themselves: `table` is replaced by its noded form under the
// request's node (nothing changes for none), matching and `groups`; returns
// the group of each noded segment (empty without groups), and with `origins`
// the input segment each noded one is a piece of.
std::vector<std::uint32_t> NodeTable(SegmentTable& table, const JoinRequest& request,
                                     std::span<const std::uint32_t> groups = {},
                                     std::vector<std::size_t>* origins = nullptr);

}  // namespace io
