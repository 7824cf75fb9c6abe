/*
 * Answers questions of count, range and weight about a drawing by arithmetic on its offset arrays.
 * Lines make up items and items make up collections; firstLineOf takes an item to its first line,
 * and PartsOf and the weights build on it. No index is checked here: callers keep within the
 * counts, though the weights also take the count itself, which gives the total.
 */
#include "io/table/drawing.h"

#include <charconv>

#include "io/table/end_values.h"

namespace io {

void AppendInteger(std::string& out, std::size_t value) {
  // A 64-bit value has at most 20 digits, so to_chars cannot run out of room. It writes no
  // terminating zero, hence the append up to result.ptr.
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

bool HasPolygons(const Drawing& drawing) {
  return !drawing.polygonRings.empty();
}
std::size_t PolygonCount(const Drawing& drawing) {
  return HasPolygons(drawing) ? drawing.polygonRings.size() - 1 : 0;
}
std::size_t ItemCount(const Drawing& drawing) {
  if (!HasPolygons(drawing)) return drawing.lines.size();
  // With polygonRings {0, 2, 3} and 5 lines there are 2 + 5 - 3 = 4 items: two polygons and two
  // lines.
  return PolygonCount(drawing) + drawing.lines.size() - drawing.polygonRings.back();
}
bool IsPolygon(const Drawing& drawing, std::size_t item) {
  return item < PolygonCount(drawing);
}

namespace {

// The first line of item i; for i = ItemCount, the number of lines.
std::size_t firstLineOf(const Drawing& drawing, std::size_t item) {
  const std::size_t polygons = PolygonCount(drawing);
  if (!HasPolygons(drawing)) return item;
  if (item < polygons) return drawing.polygonRings[item];
  return drawing.polygonRings.back() + (item - polygons);
}

}  // namespace

std::pair<std::size_t, std::size_t> PartsOf(const Drawing& drawing, std::size_t item) {
  return {firstLineOf(drawing, item), firstLineOf(drawing, item + 1)};
}

std::size_t CollectionCount(const Drawing& drawing) {
  return Collected(drawing) ? drawing.attributes->collections.size() - 1 : ItemCount(drawing);
}
std::pair<std::size_t, std::size_t> ItemsOf(const Drawing& drawing, std::size_t collection) {
  if (Collected(drawing)) {
    return {drawing.attributes->collections[collection],
            drawing.attributes->collections[collection + 1]};
  }
  return {collection, collection + 1};
}
bool Collected(const Drawing& drawing) {
  return drawing.attributes && !drawing.attributes->collections.empty();
}

std::uint64_t WeightBeforeCollection(const Drawing& drawing, std::size_t c) {
  const std::size_t item = Collected(drawing) ? drawing.attributes->collections[c] : c;
  // The addend is one for each collection before c, however many items those hold.
  return drawing.lines.offsets[firstLineOf(drawing, item)] + c;
}
std::uint64_t WeightBeforeItem(const Drawing& drawing, std::size_t i) {
  return drawing.lines.offsets[firstLineOf(drawing, i)] + i;
}
std::uint64_t WeightBeforeLine(const geometry::JoinedLines& lines, std::size_t i) {
  return lines.offsets[i] + i;
}

}  // namespace io
