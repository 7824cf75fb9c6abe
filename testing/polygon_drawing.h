// A small drawing of polygons made by hand, for the writers' tests: a square
// with a square hole, a triangle, and (with keepLines) the edge between them
// left over as a line; the rings as polygon building gives them (shells
// counter-clockwise, holes clockwise, each closed), every edge a segment of
// the table with its feature, and Z = x + y at every end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/join_lines.h"
#include "io/table/attributes.h"
#include "io/table/drawing.h"
#include "io/table/segment_table.h"

namespace polygon_test {

struct PolygonShape {
  bool z = false;
  bool collect = false;    // one MultiPolygon of both, and one MultiLineString of the line
  bool keepLines = false;  // the edge between them as a line after the polygons
};

struct PolygonDrawing {
  io::SegmentTable table;
  geometry::JoinedLines lines;
  std::vector<std::size_t> polygonRings;
  io::LineAttributes attributes;

  io::Drawing drawing() const {
    io::Drawing drawing{table, lines, false, &attributes};
    drawing.polygonRings = polygonRings;
    return drawing;
  }
};

inline PolygonDrawing MakePolygonDrawing(const PolygonShape& shape) {
  using geometry::Coord;
  PolygonDrawing d;
  d.table.hasZ = shape.z;
  d.table.fields = {{"name", io::Field::Type::kString}, {"n", io::Field::Type::kInteger}};
  d.table.featureIds = {7, 8};
  d.table.values = {{std::string("a"), std::int64_t{1}}, {std::string("b"), std::int64_t{2}}};
  d.lines.offsets = {0};
  const auto addEnd = [&](const Coord& point) {
    if (shape.z) d.table.z.push_back(point.x + point.y);
  };
  // A closed ring of the points, each edge a segment of `feature`.
  const auto ring = [&](const std::vector<Coord>& points, std::size_t feature) {
    const std::size_t firstSegment = d.table.segments.size();
    for (std::size_t v = 0; v < points.size(); ++v) {
      const Coord& from = points[v];
      const Coord& to = points[(v + 1) % points.size()];
      d.table.segments.push_back({{from, to}});
      d.table.feature.push_back(feature);
      addEnd(from);
      addEnd(to);
      d.lines.points.push_back(from);
      d.lines.sources.push_back(2 * (firstSegment + v));
    }
    d.lines.points.push_back(points.front());
    d.lines.sources.push_back(2 * firstSegment);
    d.lines.offsets.push_back(d.lines.points.size());
    d.lines.closed.push_back(1);
  };
  d.polygonRings = {0};
  ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0);
  ring({{2, 2}, {2, 4}, {4, 4}, {4, 2}}, 0);
  d.polygonRings.push_back(2);
  ring({{20.5, 0}, {30, 0}, {20.5, 10}}, 1);
  d.polygonRings.push_back(3);
  d.attributes.fields = d.table.fields;
  d.attributes.rows = {{std::string("a"), std::int64_t{1}}, {std::string("b"), std::int64_t{2}}};
  if (shape.keepLines) {
    const std::size_t s = d.table.segments.size();
    d.table.segments.push_back({{Coord{10, 10}, Coord{20.5, 10}}});
    d.table.feature.push_back(1);
    addEnd({10, 10});
    addEnd({20.5, 10});
    d.lines.points.insert(d.lines.points.end(), {Coord{10, 10}, Coord{20.5, 10}});
    d.lines.sources.insert(d.lines.sources.end(), {2 * s, 2 * s + 1});
    d.lines.offsets.push_back(d.lines.points.size());
    d.lines.closed.push_back(0);
    d.attributes.rows.push_back({std::string("b"), std::int64_t{2}});
  }
  if (shape.collect) {
    d.attributes.collections = {0, 2};
    if (shape.keepLines) d.attributes.collections.push_back(3);
  }
  return d;
}

}  // namespace polygon_test
