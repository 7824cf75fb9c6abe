#include "io/geojson/geojson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "geometry/number_text.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"

namespace io::geojson {

namespace {

using geometry::AppendNumberText;
using geometry::JoinedLines;
using pieces::AppendInPieces;

void appendPositions(const Drawing& drawing, std::size_t line, std::string& out) {
  const JoinedLines& lines = drawing.lines;
  out += '[';
  for (std::size_t v = lines.offsets[line]; v < lines.offsets[line + 1]; ++v) {
    if (v > lines.offsets[line]) out += ',';
    out += '[';
    AppendNumberText(out, lines.points[v].x);
    out += ',';
    AppendNumberText(out, lines.points[v].y);
    const double z = ZOf(drawing, v);
    if (!std::isnan(z)) {
      out += ',';
      AppendNumberText(out, z);
    }
    out += ']';
  }
  out += ']';
}

// The rings of polygon `item` as a Polygon's coordinates.
void appendRings(const Drawing& drawing, std::size_t item, std::string& out) {
  const auto [firstRing, lastRing] = PartsOf(drawing, item);
  out += '[';
  for (std::size_t ring = firstRing; ring < lastRing; ++ring) {
    if (ring > firstRing) out += ',';
    appendPositions(drawing, ring, out);
  }
  out += ']';
}

// One MultiLineString or MultiPolygon Feature for collection c: its index and
// the attributes of its first item.
void appendCollection(const Drawing& drawing, std::size_t c, std::string& out) {
  const auto [firstItem, lastItem] = ItemsOf(drawing, c);
  const bool polygons = IsPolygon(drawing, firstItem);
  out += "{\"type\":\"Feature\",\"properties\":{\"";
  out += drawing.attributes->names.index;
  out += "\":";
  AppendInteger(out, c);
  AppendJsonProperties(*drawing.attributes, firstItem, out);
  out += polygons ? "},\"geometry\":{\"type\":\"MultiPolygon\",\"coordinates\":["
                  : "},\"geometry\":{\"type\":\"MultiLineString\",\"coordinates\":[";
  for (std::size_t item = firstItem; item < lastItem; ++item) {
    if (item > firstItem) out += ',';
    if (polygons) {
      appendRings(drawing, item, out);
    } else {
      appendPositions(drawing, PartsOf(drawing, item).first, out);
    }
  }
  out += "]}}";
}

// One Polygon Feature for polygon `item`: its index and attributes. Shells
// run counter-clockwise and holes clockwise, as GeoJSON asks.
void appendPolygon(const Drawing& drawing, std::size_t item, std::string& out) {
  static const ToolFieldNames kPlainNames;
  const ToolFieldNames& names = drawing.attributes ? drawing.attributes->names : kPlainNames;
  out += "{\"type\":\"Feature\",\"properties\":{\"";
  out += names.index;
  out += "\":";
  AppendInteger(out, drawing.firstIndex + item);
  if (drawing.attributes) AppendJsonProperties(*drawing.attributes, item, out);
  out += "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":";
  appendRings(drawing, item, out);
  out += "}}";
}

// One LineString Feature for polyline i. It is written directly rather than
// through a JSON library so that every coordinate is the number text that
// reads back as the same double. A position has Z where the input end had one
// (JSON has no NaN) and never M, which GeoJSON does not know.
void appendFeature(const Drawing& drawing, std::size_t item, std::string& out) {
  if (Collected(drawing)) return appendCollection(drawing, item, out);
  if (IsPolygon(drawing, item)) return appendPolygon(drawing, item, out);
  const JoinedLines& lines = drawing.lines;
  const std::size_t i = PartsOf(drawing, item).first;
  static const ToolFieldNames kPlainNames;
  const ToolFieldNames& names = drawing.attributes ? drawing.attributes->names : kPlainNames;
  const auto member = [&](const std::string& name) {
    // The tool's names, with at most "_" appended: nothing to escape.
    out += '"';
    out += name;
    out += "\":";
  };
  out += "{\"type\":\"Feature\",\"properties\":{";
  member(names.index);
  AppendInteger(out, drawing.firstIndex + item);
  out += ',';
  member(names.closed);
  out += lines.closed[i] ? "true" : "false";
  if (drawing.provenance) {
    const std::size_t first = lines.offsets[i] - i;
    const std::size_t last = lines.offsets[i + 1] - i - 1;
    out += ',';
    member(names.segments);
    out += '[';
    for (std::size_t k = first; k < last; ++k) {
      if (k > first) out += ',';
      AppendInteger(out, lines.segments[k]);
    }
    out += "],";
    member(names.reversed);
    out += '[';
    for (std::size_t k = first; k < last; ++k) {
      if (k > first) out += ',';
      out += lines.reversed[k] ? "true" : "false";
    }
    out += ']';
  }
  if (drawing.attributes) AppendJsonProperties(*drawing.attributes, item, out);
  out += "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":";
  appendPositions(drawing, i, out);
  out += "}}";
}

}  // namespace

bool IsWgs84(const SegmentTable& input) {
  // Longitude and latitude on WGS 84, with or without heights.
  return input.crsCode == "EPSG:4326" || input.crsCode == "EPSG:4979" ||
         input.crsCode == "OGC:CRS84" || input.crsCode == "OGC:CRS84h";
}

// A FeatureCollection, one Feature per polyline, with the input's CRS by its
// code (the "crs" member GIS tools read) unless it is GeoJSON's own WGS 84.
void WriteGeoJson(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  out += "{\"type\":\"FeatureCollection\",";
  const std::string& code = drawing.input.crsCode;
  if (!code.empty() && !IsWgs84(drawing.input)) {
    const auto colon = code.find(':');
    const std::string authority = code.substr(0, colon);
    // An authority's code is letters and digits: nothing to escape. A
    // compound one ("EPSG:25832+7837") is a compound URN of its parts.
    std::string name;
    for (std::size_t at = colon + 1; at <= code.size();) {
      const std::size_t end = std::min(code.find('+', at), code.size());
      name += name.empty() ? "" : ",crs:";
      name += authority + "::" + code.substr(at, end - at);
      at = end + 1;
    }
    out += "\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"urn:ogc:def:crs" +
           std::string(code.find('+') == std::string::npos ? ":" : ",crs:") + name + "\"}},";
  }
  out += "\"features\":[";
  AppendInPieces(
      CollectionCount(drawing), [&](std::size_t c) { return WeightBeforeCollection(drawing, c); },
      [&](std::size_t i, std::string& out) {
        out += i == 0 ? "\n" : ",\n";
        appendFeature(drawing, i, out);
      },
      split, out);
  out += "\n]}\n";
}

// A GeoJSON sequence: the same Features, one a line, as GIS tools read a
// .geojsonl file. It has no CRS (see CrsNotWritten).
void WriteGeoJsonSeq(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  AppendInPieces(
      CollectionCount(drawing), [&](std::size_t c) { return WeightBeforeCollection(drawing, c); },
      [&](std::size_t i, std::string& out) {
        appendFeature(drawing, i, out);
        out += '\n';
      },
      split, out);
}

}  // namespace io::geojson
