/*
 * Formats a drawing as WKT text, one line for each collection. WriteWkt gives AppendInPieces the
 * number of collections, their weights and a formatter, and the formatter calls AppendWktGeometry.
 * That function walks from the collection to its items and their parts, and appendCoordinates
 * writes the vertices of one part. The drawing is only read, and all text is appended to the
 * string passed in.
 */
#include "io/wkt/wkt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "geometry/number_text.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"

namespace io::wkt {

namespace {

using geometry::AppendNumberText;
using geometry::JoinedLines;
using pieces::AppendInPieces;

// WKT spells a missing Z or M "NaN", as GEOS and JTS write it.
void appendWktNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else {
    AppendNumberText(out, value);
  }
}

// The vertices of line i as a WKT coordinate list, "(x y, ...)".
void appendCoordinates(const Drawing& drawing, std::size_t i, std::string& out) {
  const JoinedLines& lines = drawing.lines;
  out += '(';
  for (std::size_t v = lines.offsets[i]; v < lines.offsets[i + 1]; ++v) {
    if (v > lines.offsets[i]) out += ", ";
    AppendNumberText(out, lines.points[v].x);
    out += ' ';
    AppendNumberText(out, lines.points[v].y);
    // Z goes before M, in the order of the tag. AppendWktGeometry makes the tag from the same two
    // flags, so each vertex has as many numbers as the tag announces.
    if (drawing.input.hasZ) {
      out += ' ';
      appendWktNumber(out, ZOf(drawing, v));
    }
    if (drawing.input.hasM) {
      out += ' ';
      appendWktNumber(out, MOf(drawing, v));
    }
  }
  out += ')';
}

}  // namespace

void AppendWktGeometry(const Drawing& drawing, std::size_t collection, std::string& out) {
  const bool hasZ = drawing.input.hasZ;
  const bool hasM = drawing.input.hasM;
  const bool multi = Collected(drawing);
  const auto [firstItem, lastItem] = ItemsOf(drawing, collection);
  // The first item decides the keyword and the nesting for the whole collection.
  const bool polygon = IsPolygon(drawing, firstItem);
  out +=
      multi ? (polygon ? "MULTIPOLYGON" : "MULTILINESTRING") : (polygon ? "POLYGON" : "LINESTRING");
  out += hasZ && hasM ? " ZM " : hasZ ? " Z " : hasM ? " M " : " ";
  if (multi) out += '(';
  for (std::size_t item = firstItem; item < lastItem; ++item) {
    if (item > firstItem) out += ", ";
    const auto [firstRing, lastRing] = PartsOf(drawing, item);
    // The parentheses nest by level: a MULTIPOLYGON of one item with one ring opens "(((", the
    // last of them from appendCoordinates.
    if (polygon) out += '(';
    for (std::size_t ring = firstRing; ring < lastRing; ++ring) {
      if (ring > firstRing) out += ", ";
      appendCoordinates(drawing, ring, out);
    }
    if (polygon) out += ')';
  }
  if (multi) out += ')';
}

// One LINESTRING per line, POLYGON per polygon (a MULTILINESTRING or
// MULTIPOLYGON per collection); a missing Z or M is NaN.
void WriteWkt(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  const bool dimensions = drawing.input.hasZ || drawing.input.hasM;
  // An estimate per vertex: 1000 vertices with Z reserve 32000 bytes more. Longer text still fits,
  // as the string grows.
  if (split.holdsWhole()) {
    out.reserve(out.size() + drawing.lines.points.size() * (dimensions ? 32 : 22));
  }
  AppendInPieces(
      CollectionCount(drawing), [&](std::size_t c) { return WeightBeforeCollection(drawing, c); },
      [&](std::size_t c, std::string& out) {
        AppendWktGeometry(drawing, c, out);
        out += '\n';
      },
      split, out);
}

}  // namespace io::wkt
