/*
 * Tallies skipped geometries by type name and writes the tallies as one line of text, empty when
 * nothing was skipped.
 */
#include "io/table/read_result.h"

#include <algorithm>

namespace io {

void SkippedGeometries::add(std::string_view type, std::size_t count) {
  // A linear search, as the entries stand in the order first met, which summary() keeps.
  const auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& entry) { return entry.first == type; });
  if (found != counts.end()) {
    found->second += count;
  } else {
    counts.emplace_back(std::string(type), count);
  }
}

std::string SkippedGeometries::summary() const {
  std::string text;
  for (const auto& [type, count] : counts) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + type;
  }
  return text;
}

}  // namespace io
