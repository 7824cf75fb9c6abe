// GeoJSON: a FeatureCollection, a Feature or a bare geometry, of LineString
// and MultiLineString geometries (inside GeometryCollections too), with the
// third element of a position as Z. Features without a geometry are skipped,
// and so are points and polygons (or refused with --strict). Each Feature is
// one feature of the table, its "properties" the feature's fields: a field's
// type is integer while every value is (64-bit once one needs it), real when a
// number is not, else text; booleans are integers 0 and 1, and objects and
// arrays their JSON text.
//
// The parts of a document that the translator reads (io/geojson/translate.cpp)
// are joined here into its table.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geometry/number_text.h"
#include "geometry/parallel.h"
#include "io/geojson/detail/readers.h"
#include "io/geojson/geojson.h"
#include "io/pieces/pieces.h"
#include "io/table/read_result.h"

namespace io::geojson {
namespace detail {

ReadResult JoinGeoJsonParts(std::vector<GeoJsonPart>& parts) {
  ReadResult result;
  SegmentTable& table = result.table;
  // The fields and their types over all parts first, so that each part's
  // rows are then built on a thread of its own with their final values.
  std::vector<bool> seen;
  std::unordered_map<std::string_view, std::uint32_t> columnOfName;
  std::vector<std::vector<std::uint32_t>> columnsOf(parts.size());
  std::vector<std::int64_t> idShifts(parts.size());
  std::int64_t features = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    GeoJsonPart& part = parts[p];
    const std::vector<Field>& from = part.table.fields;
    std::vector<std::uint32_t>& columns = columnsOf[p];
    columns.resize(from.size());
    for (std::size_t c = 0; c < from.size(); ++c) {
      // Keyed by the part's own names, which outlive the map.
      const auto [known, added] =
          columnOfName.try_emplace(from[c].name, static_cast<std::uint32_t>(table.fields.size()));
      columns[c] = known->second;
      if (added) {
        table.fields.push_back(from[c]);
        seen.push_back(part.fieldSeen[c]);
      } else if (part.fieldSeen[c]) {
        bool fieldSeen = seen[columns[c]];
        WidenFieldType(table.fields[columns[c]], fieldSeen, from[c].type, from[c].subtype);
        seen[columns[c]] = fieldSeen;
      }
    }
    if (table.crsCode.empty()) table.crsCode = part.table.crsCode;
    idShifts[p] = features;
    features += static_cast<std::int64_t>(part.features);
  }
  for (std::size_t column = 0; column < table.fields.size(); ++column) {
    if (!seen[column]) table.fields[column] = Field{table.fields[column].name};
  }
  const std::size_t threads = geometry::AvailableThreads();
  std::vector<ReadResult> pieces(parts.size());
  geometry::ForEachTask(parts.size(), threads, [&](std::size_t p) {
    GeoJsonPart& part = parts[p];
    const std::vector<std::uint32_t>& columns = columnsOf[p];
    std::vector<ValueRow>& rows = part.table.values;
    rows.resize(part.firstCell.size());
    std::vector<std::pair<std::uint32_t, FieldValue>> cells;
    for (std::size_t f = 0; f < part.firstCell.size(); ++f) {
      const std::size_t first = part.firstCell[f];
      const std::size_t end =
          f + 1 < part.firstCell.size() ? part.firstCell[f + 1] : part.cells.size();
      if (first == end) continue;
      // In field order, so that each value is appended to its row: as
      // written, mostly.
      bool inOrder = true;
      std::uint32_t dense = 0;  // the columns from 0 that the cells fill in order
      for (std::size_t i = first; i < end; ++i) {
        const std::uint32_t column = columns[part.cells[i].first];
        ToFieldType(part.cells[i].second, table.fields[column].type);
        inOrder = inOrder && (i == first || column > columns[part.cells[i - 1].first]);
        dense += column == dense;
      }
      ValueRow& row = rows[f];
      if (inOrder) {
        if (dense == end - first) row.reserve(dense);
        for (std::size_t i = first; i < end; ++i) {
          row.set(columns[part.cells[i].first], std::move(part.cells[i].second));
        }
        continue;
      }
      cells.clear();
      for (std::size_t i = first; i < end; ++i) {
        cells.emplace_back(columns[part.cells[i].first], std::move(part.cells[i].second));
      }
      std::sort(cells.begin(), cells.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [column, value] : cells) row.set(column, std::move(value));
    }
    pieces[p].table = std::move(part.table);
    pieces[p].table.fields.clear();
    pieces[p].skipped = std::move(part.skipped);
    part = GeoJsonPart{};
  });
  pieces::AppendPieces(result, pieces, idShifts, threads);
  return result;
}

}  // namespace detail

ReadResult ReadGeoJsonSegments(std::string_view text, const std::string& name,
                               const ReadOptions& options) {
  ReadResult result;
  if (detail::ReadGeoJsonCollectionInPieces(text, options, 0, result)) return result;
  return detail::ReadGeoJsonDocument(text, name, options);
}

}  // namespace io::geojson
