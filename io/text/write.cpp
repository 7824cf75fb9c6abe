#include "io/text/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "geometry/number_text.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"
#include "io/wkt/wkt.h"

namespace io::text {

using geometry::AppendNumberText;
using geometry::JoinedLines;
using pieces::AppendInPieces;

namespace {

// index,wkt: one row per item, its geometry as WKT in double quotes (WKT has
// no quote of its own to escape), for polygons, which a row per vertex
// cannot hold with their rings.
void writeWktRows(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  out += "index,wkt\n";
  AppendInPieces(
      ItemCount(drawing), [&](std::size_t i) { return WeightBeforeItem(drawing, i); },
      [&](std::size_t i, std::string& out) {
        AppendInteger(out, drawing.firstIndex + i);
        out += ",\"";
        wkt::AppendWktGeometry(drawing, i, out);
        out += "\"\n";
      },
      split, out);
}

}  // namespace

// polyline,point,x,y[,z][,m]; a missing Z or M is an empty field.
void WriteCsv(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  if (HasPolygons(drawing)) return writeWktRows(drawing, split, out);
  const JoinedLines& lines = drawing.lines;
  out += "polyline,point,x,y";
  if (drawing.input.hasZ) out += ",z";
  if (drawing.input.hasM) out += ",m";
  out += '\n';
  const auto polyline = [&](std::size_t i, std::string& out) {
    const auto appendOptional = [&](double value) {
      out += ',';
      if (!std::isnan(value)) AppendNumberText(out, value);
    };
    for (std::size_t v = lines.offsets[i]; v < lines.offsets[i + 1]; ++v) {
      AppendInteger(out, drawing.firstIndex + i);
      out += ',';
      AppendInteger(out, v - lines.offsets[i]);
      out += ',';
      AppendNumberText(out, lines.points[v].x);
      out += ',';
      AppendNumberText(out, lines.points[v].y);
      if (drawing.input.hasZ) appendOptional(ZOf(drawing, v));
      if (drawing.input.hasM) appendOptional(MOf(drawing, v));
      out += '\n';
    }
  };
  AppendInPieces(
      lines.size(), [&](std::size_t i) { return WeightBeforeLine(lines, i); }, polyline, split,
      out);
}

}  // namespace io::text
