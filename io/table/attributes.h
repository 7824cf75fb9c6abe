// Attributes through the joining: the group of every segment, from its
// feature's values in the grouping fields, and the attributes each joined line
// carries out. Independent of any file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/join_lines.h"
#include "io/table/segment_table.h"

namespace io {

// A field named on the command line that the input does not have; what()
// names the fields it has.
class UnknownFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether two names are the same with ASCII case aside, as GeoPackage and
// dBASE compare field and table names (and the tool its format names).
bool SameNameAsciiCaseAside(std::string_view a, std::string_view b);

// Names for a message: each quoted (see scan::Quoted), the first 20, then
// how many more; "none" when there are none.
std::string NameList(const std::vector<std::string>& names);

// The positions in table.fields of `names`, in their order: a field of that
// name, or else the one field whose name differs from it in ASCII case alone.
std::vector<std::size_t> FieldPositions(const SegmentTable& table,
                                        std::span<const std::string> names);

// One group per segment: segments whose features have equal values in
// `fields` share a group, numbered densely from 0 in the order of first
// appearance. Empty when `fields` is empty. Linear: each feature's tuple is
// hashed once.
//
// The group rule, the same in every front end: NULL equals NULL; a NaN is a
// missing number and groups with NULL; -0.0 equals 0.0; the empty string is a
// value of its own, apart from NULL; values of different kinds (NULL, integer,
// real, text) never group together.
std::vector<std::uint32_t> GroupsOf(const SegmentTable& table, std::span<const std::size_t> fields);

// The same rule on rows of `columns` codes each (row-major), for callers that
// code their values themselves (pandas' factorize, one code per distinct
// value, missing ones sharing a code): rows of equal codes share a group,
// numbered densely from 0 in the order of first appearance.
std::vector<std::uint32_t> GroupsOfCodes(std::span<const std::int64_t> codes, std::size_t columns);

struct AttributeOptions {
  std::vector<std::size_t> groupFields;  // positions in table.fields
  bool keepFirst = false;                // also the other fields, of the chain's first feature
  bool provenance = false;               // the FIDs and segments of each chain
};

// Whether the joining must record each chain's segments for these options.
bool NeedsChainSegments(const AttributeOptions& options);

// The names of the tool's own fields of a polyline: `index` and `closed`
// (GeoJSON and GeoJSON sequences), `segments` and `reversed` (GeoJSON's
// provenance), `fids` and the GIS formats' `segments` (provenance), and
// `fid`, a GeoPackage's column of the feature ids, and `geom`, its geometry
// column. An input
// field the output carries keeps its name; a tool field whose name one of them
// has (ASCII case aside, as GeoPackage and dBASE compare names) gets "_"
// appended until none has, the same in every format.
struct ToolFieldNames {
  std::string index = "index";
  std::string closed = "closed";
  std::string segments = "segments";
  std::string reversed = "reversed";
  std::string fids = "fids";
  std::string fid = "fid";
  std::string geometry = "geom";
};
ToolFieldNames ToolFieldNamesBeside(const std::vector<Field>& fields);

// Per joined line: the values of the group fields (equal for every segment of
// the chain), then with keepFirst the other fields' values of the chain's
// first feature in input order; with provenance the FIDs of its features (each
// once, in chain order) and its segments' positions in the input, head to tail.
struct LineAttributes {
  std::vector<Field> fields;
  ToolFieldNames names;  // beside `fields`
  std::vector<std::vector<FieldValue>> rows;
  bool provenance = false;
  std::vector<std::vector<std::int64_t>> fids;
  std::vector<std::vector<std::int64_t>> segments;
  // With CollectByGroup: collection i (one MultiLineString) has the lines
  // [collections[i], collections[i + 1]) and the attributes of its first;
  // empty otherwise.
  std::vector<std::size_t> collections;
};

// Puts the lines of each group together, groups in the order of their first
// line and lines in their order within a group, for output as one
// MultiLineString per group; returns where each group's lines start, and
// their end. `groups` is GroupsOf's (empty: one group of all). A group's first
// line starts at its earliest segment, so that its attributes (with keepFirst
// those of its first feature) are the group's.
std::vector<std::size_t> CollectByGroup(geometry::JoinedLines& lines,
                                        std::span<const std::uint32_t> groups);

// `lines` must have been joined with provenance when NeedsChainSegments.
LineAttributes AttributesOfLines(const SegmentTable& table, const geometry::JoinedLines& lines,
                                 const AttributeOptions& options);

// The same attributes for items that are each told by one segment (a
// polygon by the earliest segment of its shell): the group fields' values of
// that segment's feature, then with keepFirst its other fields. Without
// provenance (std::logic_error).
LineAttributes AttributesOfSegments(const SegmentTable& table,
                                    std::span<const std::size_t> segments,
                                    const AttributeOptions& options);

// Appends `,"name":value` for every field of line `line` to a JSON object
// being written (strings escaped, NULL as null, booleans as true and false, a
// JSON field as its JSON), and with provenance `,"fids":[...]`; the segments
// are the GeoJSON writer's own.
// Appends `text` as a JSON string: quoted, with quotes, backslashes and
// control characters escaped.
void AppendJsonString(std::string_view text, std::string& out);

void AppendJsonProperties(const LineAttributes& attributes, std::size_t line, std::string& out);

}  // namespace io
