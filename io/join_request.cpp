#include "io/join_request.h"

#include <algorithm>
#include <utility>

#include "io/table/end_values.h"

namespace io {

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
  if (std::any_of(groupBy.begin(), groupBy.end(), [](const std::string& f) { return f.empty(); })) {
    throw RequestError("group-by names an empty field");
  }
}

void JoinRequest::ValidateFor(Format output) const {
  Validate();
  if (collect && !InfoOf(output).multiPart) {
    throw RequestError("collect: " + std::string(FormatName(output)) +
                       " has no multi-part lines; write " + MultiPartFormatList());
  }
}

geometry::LineJoinOptions JoinRequest::EngineOptions() const {
  geometry::LineJoinOptions options;
  options.decimals = decimals;
  options.tolerance = tolerance;
  options.directed = directed;
  options.splitAtJunctions = splitAtJunctions;
  options.provenance = provenance || keepFirst;
  return options;
}

JoinedDataset RunJoin(SegmentTable& table, const JoinRequest& request,
                      std::span<const std::uint32_t> groups) {
  request.Validate();
  if (!groups.empty() && !request.groupBy.empty()) {
    throw RequestError("groups and group-by fields cannot be given together");
  }
  AttributeOptions attributeOptions;
  attributeOptions.groupFields = FieldPositions(table, request.groupBy);
  attributeOptions.keepFirst = request.keepFirst;
  attributeOptions.provenance = request.provenance;

  JoinedDataset joined;
  joined.provenance = request.provenance;
  if (groups.empty()) {
    joined.groups = GroupsOf(table, attributeOptions.groupFields);
  } else {
    joined.groups.assign(groups.begin(), groups.end());
  }
  joined.lines = JoinWithEndValues(table, request.EngineOptions(), joined.groups);
  std::vector<std::size_t> collections;
  if (request.collect) collections = CollectByGroup(joined.lines, joined.groups);
  // Attributes need each segment's feature; a table made from bare arrays
  // without any has nothing to carry out.
  if (!table.feature.empty() || table.segments.empty()) {
    joined.attributes = AttributesOfLines(table, joined.lines, attributeOptions);
  } else {
    joined.attributes.provenance = false;
  }
  joined.attributes.collections = std::move(collections);

  for (const std::uint8_t closed : joined.lines.closed) joined.closedCount += closed;
  return joined;
}

}  // namespace io
