#include "io/table/drawing.h"

#include <charconv>

#include "io/table/end_values.h"

namespace io {

void AppendInteger(std::string& out, std::size_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

double ZOf(const Drawing& drawing, std::size_t v) {
  if (!drawing.vertexZ.empty()) return drawing.vertexZ[v];
  return ZOfVertex(drawing.input, drawing.lines, v);
}
double MOf(const Drawing& drawing, std::size_t v) {
  if (!drawing.vertexM.empty()) return drawing.vertexM[v];
  return MOfVertex(drawing.input, drawing.lines, v);
}

std::size_t CollectionCount(const Drawing& drawing) {
  const bool collected = drawing.attributes && !drawing.attributes->collections.empty();
  return collected ? drawing.attributes->collections.size() - 1 : drawing.lines.size();
}
std::pair<std::size_t, std::size_t> LinesOf(const Drawing& drawing, std::size_t collection) {
  if (drawing.attributes && !drawing.attributes->collections.empty()) {
    return {drawing.attributes->collections[collection],
            drawing.attributes->collections[collection + 1]};
  }
  return {collection, collection + 1};
}
bool Collected(const Drawing& drawing) {
  return drawing.attributes && !drawing.attributes->collections.empty();
}

std::uint64_t WeightBeforeCollection(const Drawing& drawing, std::size_t c) {
  const std::size_t line = Collected(drawing) ? drawing.attributes->collections[c] : c;
  return drawing.lines.offsets[line] + c;
}
std::uint64_t WeightBeforeLine(const geometry::JoinedLines& lines, std::size_t i) {
  return lines.offsets[i] + i;
}

}  // namespace io
