/*
 * Checks the options of a join request, sets them one by one from named values, and runs the join
 * on a segment table. SetOption converts a single value without looking at the others, so the
 * conflicts between options are left to Validate. RunJoin validates once more, finds a group for
 * each segment, may have NodeTable replace the table, and then either builds polygons or joins
 * lines and gives them their attributes. A segment's number is its place in the current table, and
 * the group list has to follow that numbering, so noding replaces both together. Provenance is
 * turned back into input segment numbers at the end.
 */
#include "io/join_request.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "geometry/end_keys.h"
#include "geometry/node_segments.h"
#include "geometry/number_text.h"
#include "geometry/polygonize.h"
#include "io/table/end_values.h"
#include "io/table/noded_table.h"
#include "io/table/polygon_items.h"

namespace io {

// The engine checks decimals and tolerance itself, on options that carry nothing else; its
// exception is rethrown as RequestError with the same text, so callers have one type to catch. The
// checks run in order and the first one that fails is the one reported.
void JoinRequest::Validate() const {
  geometry::LineJoinOptions matching;
  matching.decimals = decimals;
  matching.tolerance = tolerance;
  try {
    geometry::ValidateLineJoinOptions(matching);
  } catch (const std::invalid_argument& error) {
    throw RequestError(error.what());
  }
  if (collect && provenance) throw RequestError("collect cannot be given with provenance");
  // No group-by fields at all is fine; a list such as {"a", ""} is refused.
  if (std::any_of(groupBy.begin(), groupBy.end(), [](const std::string& f) { return f.empty(); })) {
    throw RequestError("group-by names an empty field");
  }
  if (polygons && directed) {
    throw RequestError("polygons cannot be given with directed: a face's rings have no direction");
  }
  if (polygons && splitAtJunctions) {
    throw RequestError(
        "polygons cannot be given with split-at-junctions: a face's rings pass through every "
        "junction");
  }
  if (polygons && provenance) {
    throw RequestError(
        "polygons cannot be given with provenance: a face is no chain of segments in order");
  }
  if (keepLines && !polygons) throw RequestError("keep-lines is for polygons; give polygons too");
}

// The request is checked by itself first, so a contradiction between options is reported before a
// limit of the format. By the last check here keep-lines therefore implies polygons.
void JoinRequest::ValidateFor(Format output) const {
  Validate();
  if (collect && !InfoOf(output).multiPart) {
    throw RequestError("collect: " + std::string(FormatName(output)) +
                       " has no multi-part lines; write " + MultiPartFormatList());
  }
  if (polygons && !InfoOf(output).polygons) {
    throw RequestError("polygons: " + std::string(FormatName(output)) +
                       " cannot hold polygons; write " + PolygonFormatList());
  }
  if (keepLines && !InfoOf(output).mixed) {
    throw RequestError("keep-lines: " + std::string(FormatName(output)) +
                       " holds one kind of geometry a layer, not polygons and lines; write " +
                       PolygonFormatList(true));
  }
}

// Tests keep-lines too, so that a request that has not been validated is refused even when it has
// keep-lines without polygons. With both set, the message names polygons.
void JoinRequest::ExpectLines(std::string_view polygonCall) const {
  if (polygons || keepLines) {
    throw RequestError(std::string(polygons ? "polygons" : "keep-lines") +
                       ": this call joins lines; " + std::string(polygonCall) + " builds polygons");
  }
}

// Picks the first option that is set, in the order group-by, keep, collect, so one message names
// one option. The empty literal stands for none, which is why testing its first character is
// enough.
void JoinRequest::ExpectArrayPolygons(std::string_view call) const {
  const char* refused = !groupBy.empty() ? "group-by"
                        : keepFirst      ? "keep"
                        : collect        ? "collect"
                                         : "";
  if (*refused) {
    throw OptionTypeError(std::string(call) +
                          " takes node, keep-lines, decimals, tolerance and groups, not " +
                          refused);
  }
}

geometry::LineJoinOptions JoinRequest::EngineOptions() const {
  geometry::LineJoinOptions options;
  options.decimals = decimals;
  options.tolerance = tolerance;
  options.directed = directed;
  options.splitAtJunctions = splitAtJunctions;
  // Finding a line's first feature needs the segments of its chain, so keepFirst turns recording
  // on as well. RunJoin takes the provenance flag of its result from the request and not from
  // here, so the extra recording is not taken for something the user asked for.
  options.provenance = provenance || keepFirst;
  return options;
}

namespace {

// SetOption compares names in the form plainName gives them, "splitatjunctions" for
// "split-at-junctions". A new option needs an entry here, the array's size raised, and a branch
// there.
constexpr std::array<std::string_view, 11> kOptionNames = {
    "decimals", "tolerance", "directed", "split-at-junctions", "provenance", "group-by",
    "keep",     "collect",   "node",     "polygons",           "keep-lines"};

// The name with case, '_' and '-' aside.
std::string plainName(std::string_view name) {
  std::string plain;
  for (const char c : name) {
    if (c == '_' || c == '-') continue;
    // Only ASCII capitals are changed, whatever the locale: "Split_At-Junctions" becomes
    // "splitatjunctions".
    plain.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return plain;
}

// The case numbers are the positions of the alternatives in OptionValue, so reordering that
// variant means renumbering here. Integers and reals are both called a number.
std::string kindOf(const OptionValue& value) {
  switch (value.index()) {
    case 1:
      return "a boolean";
    case 2:
    case 3:
      return "a number";
    case 4:
      return "a text";
    case 5:
      return "a list";
    default:
      return "nothing";
  }
}

// Nothing means false, which resets the flag. Numbers and texts are not read as truth values: 1 or
// "true" throws.
bool flagOf(std::string_view name, const OptionValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return false;
  if (const bool* flag = std::get_if<bool>(&value)) return *flag;
  throw OptionTypeError(std::string(name) + " must be true or false, not " + kindOf(value));
}

std::optional<int> decimalsOf(std::string_view name, const OptionValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  std::optional<double> number;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (*integer < 0 || *integer > 15) {
      throw RequestError(std::string(name) + " must be 0 to 15, not " + std::to_string(*integer));
    }
    return static_cast<int>(*integer);
  }
  if (const double* real = std::get_if<double>(&value)) number = *real;
  // NaN differs from itself and so fails here as no integer, while an infinity equals its own
  // truncation and is refused by the range check below.
  if (!number || std::trunc(*number) != *number) {
    throw OptionTypeError(std::string(name) + " must be an integer, not " +
                          (number ? geometry::NumberText(*number) : kindOf(value)));
  }
  // The range has to be checked before the cast, because converting a double that does not fit an
  // int is undefined.
  if (*number < 0 || *number > 15) {
    throw RequestError(std::string(name) + " must be 0 to 15, not " +
                       geometry::NumberText(*number));
  }
  return static_cast<int>(*number);
}

// Zero is a valid tolerance and is kept apart from nothing, which clears the option.
std::optional<double> toleranceOf(std::string_view name, const OptionValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  double number = 0;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    number = static_cast<double>(*integer);
  } else if (const double* real = std::get_if<double>(&value)) {
    number = *real;
  } else {
    throw OptionTypeError(std::string(name) + " must be a number, not " + kindOf(value));
  }
  if (!(std::isfinite(number) && number >= 0)) {
    throw RequestError(std::string(name) + " must be a finite number >= 0, not " +
                       geometry::NumberText(number));
  }
  return number;
}

// A boolean can ask only for noding at ends; crossings must be given as text. Unlike option names,
// the texts are compared exactly, so "Ends" is refused.
JoinRequest::Noding nodingOf(std::string_view name, const OptionValue& value) {
  using Noding = JoinRequest::Noding;
  if (std::holds_alternative<std::monostate>(value)) return Noding::kNone;
  if (const bool* flag = std::get_if<bool>(&value)) return *flag ? Noding::kEnds : Noding::kNone;
  const auto* text = std::get_if<std::string>(&value);
  if (!text) {
    throw OptionTypeError(std::string(name) +
                          " must be \"ends\", \"crossings\" or a boolean, not " + kindOf(value));
  }
  if (*text == "none") return Noding::kNone;
  if (*text == "ends") return Noding::kEnds;
  if (*text == "crossings") return Noding::kCrossings;
  throw RequestError(std::string(name) + " must be \"none\", \"ends\" or \"crossings\", not " +
                     *text);
}

}  // namespace

std::span<const std::string_view> OptionNames() {
  return kOptionNames;
}

// A value is converted before it is assigned, so one that is refused leaves the option as it was.
// Nothing puts an option back to its default. Options may come in any order, because combinations
// are not looked at here.
void SetOption(JoinRequest& request, std::string_view name, const OptionValue& value) {
  const std::string plain = plainName(name);
  if (plain == "decimals") {
    request.decimals = decimalsOf(name, value);
  } else if (plain == "tolerance") {
    request.tolerance = toleranceOf(name, value);
  } else if (plain == "directed") {
    request.directed = flagOf(name, value);
  } else if (plain == "splitatjunctions") {
    request.splitAtJunctions = flagOf(name, value);
  } else if (plain == "provenance") {
    request.provenance = flagOf(name, value);
  } else if (plain == "collect") {
    request.collect = flagOf(name, value);
  } else if (plain == "node") {
    request.node = nodingOf(name, value);
  } else if (plain == "polygons") {
    request.polygons = flagOf(name, value);
  } else if (plain == "keeplines") {
    request.keepLines = flagOf(name, value);
  } else if (plain == "keep") {
    const auto* text = std::get_if<std::string>(&value);
    // Nothing has to be tested before the missing text below, since the text pointer is null for
    // it too and it would be refused as a wrong kind.
    if (std::holds_alternative<std::monostate>(value)) {
      request.keepFirst = false;
    } else if (!text) {
      throw OptionTypeError(std::string(name) + " must be \"first\", not " + kindOf(value));
    } else if (*text != "first") {
      throw RequestError(std::string(name) + " must be \"first\", not " + *text);
    } else {
      request.keepFirst = true;
    }
  } else if (plain == "groupby") {
    if (std::holds_alternative<std::monostate>(value)) {
      request.groupBy.clear();
    } else if (const auto* one = std::get_if<std::string>(&value)) {
      // A single text is one field name and is not split: "a,b" names one field.
      request.groupBy = {*one};
    } else if (const auto* many = std::get_if<std::vector<std::string>>(&value)) {
      request.groupBy = *many;
    } else {
      throw OptionTypeError(std::string(name) + " must be a field name or a list of them, not " +
                            kindOf(value));
    }
  } else {
    throw OptionTypeError("unknown option '" + std::string(name) + "'");
  }
}

namespace {

// The polygons of `table` into `joined` (see the contract above).
void buildPolygons(SegmentTable& table, const JoinRequest& request,
                   const AttributeOptions& attributeOptions,
                   std::span<const std::uint32_t> groupOfSegment, JoinedDataset& joined) {
  // Only the matching options matter to the faces; the request's other options act on what is made
  // from them below.
  geometry::PolygonizeOptions options;
  options.decimals = request.decimals;
  options.tolerance = request.tolerance;
  geometry::Polygons polygons = geometry::Polygonize(table.segments, options, groupOfSegment);
  joined.dangleCount = polygons.dangles.size();
  joined.cutEdgeCount = polygons.cutEdges.size();
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    // Counts each polygon's rings less its shell: ring offsets {0, 3, 4} give 3 - 0 - 1 = 2 holes
    // and 4 - 3 - 1 = 0.
    joined.holeCount += polygons.polygonOffsets[p + 1] - polygons.polygonOffsets[p] - 1;
  }
  const geometry::LineJoinOptions lineOptions = request.EngineOptions();
  // Which ends meet, as polygon building matched them: for the polygons'
  // first segments, and their vertices' Z and M.
  const geometry::KeyedEnds keyed =
      polygons.size() > 0 ? geometry::EndKeys(table.segments, lineOptions, groupOfSegment)
                          : geometry::KeyedEnds{};
  const std::vector<std::size_t> firstSegments = ShellSegments(polygons, table.segments, keyed);
  if (polygons.size() > 0) GiveRingsTheirValues(table, keyed, polygons);
  std::vector<std::size_t> leftover;
  if (request.keepLines) {
    // std::merge needs both lists in ascending order and room already made for the result. The
    // leftover edges then stand in table order: dangles {2, 7} and cut edges {4} give {2, 4, 7}.
    leftover.resize(polygons.dangles.size() + polygons.cutEdges.size());
    std::merge(polygons.dangles.begin(), polygons.dangles.end(), polygons.cutEdges.begin(),
               polygons.cutEdges.end(), leftover.begin());
  }
  joined.lines = RingLines(polygons, joined.polygonRings);
  const std::size_t polygonCount = joined.PolygonCount();

  // False only for a table that has segments but no features. An empty table still goes through
  // the attribute step.
  const bool carried = !table.feature.empty() || table.segments.empty();
  if (carried) joined.attributes = AttributesOfSegments(table, firstSegments, attributeOptions);
  // Filled only after the assignment above, which would overwrite the entries.
  std::vector<std::size_t>& collections = joined.attributes.collections;
  if (request.collect) {
    // The polygons come group by group already, in the order of each
    // group's first segment.
    collections.push_back(0);
    // An offset is added wherever the group changes from one polygon to the next, and the end
    // closes the last: polygons of groups A, A, B give {0, 2, 3}. Without groups all polygons form
    // one collection. Without polygons only the leading 0 stays, and the lines below continue from
    // it.
    for (std::size_t p = 1; p < polygonCount; ++p) {
      if (!groupOfSegment.empty() &&
          groupOfSegment[firstSegments[p]] != groupOfSegment[firstSegments[p - 1]]) {
        collections.push_back(p);
      }
    }
    if (polygonCount > 0) collections.push_back(polygonCount);
  }
  if (!request.keepLines) return;

  geometry::JoinedLines rest = JoinSubset(table, leftover, lineOptions, groupOfSegment);
  if (request.collect) {
    const std::vector<std::size_t> starts = CollectByGroup(rest, groupOfSegment);
    // The first start is skipped because the last offset already marks that place. With 3 polygons
    // and starts {0, 2, 5}, the offsets 5 and 8 are added.
    for (std::size_t g = 1; g < starts.size(); ++g) collections.push_back(polygonCount + starts[g]);
  }
  if (carried) {
    LineAttributes restAttributes = AttributesOfLines(table, rest, attributeOptions);
    // Rows follow the order of the output, polygons first and then the leftover lines. Only the
    // rows are taken over, so the collections built above stay.
    joined.attributes.rows.insert(joined.attributes.rows.end(),
                                  std::make_move_iterator(restAttributes.rows.begin()),
                                  std::make_move_iterator(restAttributes.rows.end()));
  }
  // Counted on the leftover lines before they are appended, because the rings in joined.lines are
  // closed too and must not be counted.
  for (const std::uint8_t closed : rest.closed) joined.closedCount += closed;
  AppendLines(joined.lines, rest);
}

}  // namespace

std::vector<std::uint32_t> NodeTable(SegmentTable& table, const JoinRequest& request,
                                     std::span<const std::uint32_t> groups,
                                     std::vector<std::size_t>* origins) {
  request.Validate();
  // Without noding the table and `origins` are left untouched, and the caller gets a copy of its
  // groups.
  if (request.node == JoinRequest::Noding::kNone) {
    return std::vector<std::uint32_t>(groups.begin(), groups.end());
  }
  geometry::NodeOptions options;
  options.decimals = request.decimals;
  options.tolerance = request.tolerance;
  options.crossings = request.node == JoinRequest::Noding::kCrossings;
  const geometry::NodedSegments noded = geometry::NodeSegments(table.segments, options, groups);
  // The groups are carried over to the pieces while `groups` still matches the old segments; the
  // table is replaced after that.
  std::vector<std::uint32_t> nodedGroups = NodedGroups(groups, noded);
  table = NodedTable(std::move(table), noded);
  if (origins) *origins = noded.origins;
  return nodedGroups;
}

JoinedDataset RunJoin(SegmentTable& table, const JoinRequest& request,
                      std::span<const std::uint32_t> groups) {
  request.Validate();
  if (!groups.empty() && !request.groupBy.empty()) {
    throw RequestError("groups and group-by fields cannot be given together");
  }
  AttributeOptions attributeOptions;
  // Field names are resolved before any joining, so an unknown one throws while the table is still
  // as it was given.
  attributeOptions.groupFields = FieldPositions(table, request.groupBy);
  attributeOptions.keepFirst = request.keepFirst;
  attributeOptions.provenance = request.provenance;

  JoinedDataset joined;
  joined.provenance = request.provenance;
  // The caller's own groups are used where they are, not copied.
  if (groups.empty()) joined.groups = GroupsOf(table, attributeOptions.groupFields);
  // This view may point into joined.groups, so it must be set again whenever that vector is
  // replaced, as happens after noding.
  std::span<const std::uint32_t> groupOfSegment =
      groups.empty() ? std::span<const std::uint32_t>(joined.groups) : groups;
  if (request.node != JoinRequest::Noding::kNone) {
    std::vector<std::uint32_t> nodedGroups =
        NodeTable(table, request, groupOfSegment, &joined.origins);
    // NodeTable has finished reading the old groups by now, so they can be overwritten; the view
    // is then moved to the new ones, one per noded segment.
    joined.groups = std::move(nodedGroups);
    groupOfSegment = joined.groups;
  }
  if (request.polygons) {
    buildPolygons(table, request, attributeOptions, groupOfSegment, joined);
    return joined;
  }

  joined.lines = JoinWithEndValues(table, request.EngineOptions(), groupOfSegment);
  std::vector<std::size_t> collections;
  // Collecting puts the lines of a group together, so it has to come before the attributes, which
  // are made for the lines in their final order. The offsets wait in a local because the
  // assignment below replaces all the attributes.
  if (request.collect) collections = CollectByGroup(joined.lines, groupOfSegment);
  // Attributes need each segment's feature; a table made from bare arrays
  // without any has nothing to carry out.
  if (!table.feature.empty() || table.segments.empty()) {
    joined.attributes = AttributesOfLines(table, joined.lines, attributeOptions);
  } else {
    joined.attributes.provenance = false;
  }
  joined.attributes.collections = std::move(collections);
  // Provenance names input segments: a noded line's pieces by their origins.
  if (!joined.origins.empty()) {
    // Done after the attributes, which look up features by the segment numbers of the noded table.
    // With origins {0, 0, 1}, a line of segments 0, 1, 2 becomes 0, 0, 1: an input segment is
    // repeated for each of its pieces.
    for (std::size_t& segment : joined.lines.segments) segment = joined.origins[segment];
    // The attributes hold segment numbers of their own, which need the same change.
    for (auto& segments : joined.attributes.segments) {
      for (std::int64_t& segment : segments) {
        segment = static_cast<std::int64_t>(joined.origins[static_cast<std::size_t>(segment)]);
      }
    }
  }

  for (const std::uint8_t closed : joined.lines.closed) joined.closedCount += closed;
  return joined;
}

}  // namespace io
