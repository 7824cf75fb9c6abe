#include "io/dxf/dxf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "geometry/number_text.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"

namespace io::dxf {

using geometry::AppendNumberText;
using geometry::JoinedLines;
using pieces::AppendInPieces;

// A minimal ASCII DXF: one LWPOLYLINE per polyline, or with Z a 3-D POLYLINE
// of VERTEX entities (an LWPOLYLINE has one elevation for all its vertices); a
// loop is written with the closed flag and without repeating its first point.
// A polygon is its rings so, each a closed polyline of its own, its holes on
// the same layer as its shell (DXF has no polygon; a CAD program hatches the
// rings as one boundary).
// DXF has no missing value: a missing Z is 0, what DXF reads an absent Z as.
void WriteDxf(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  const JoinedLines& lines = drawing.lines;
  out += "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n";
  out += "0\nSECTION\n2\nENTITIES\n";
  const auto polyline = [&](std::size_t i, std::string& out) {
    const std::size_t size = lines.offsets[i + 1] - lines.offsets[i];
    const bool closed = lines.closed[i] && size > 2;
    const std::size_t count = closed ? size - 1 : size;
    if (drawing.input.hasZ) {
      out += "0\nPOLYLINE\n8\n0\n66\n1\n10\n0\n20\n0\n30\n0\n70\n";
      out += closed ? "9" : "8";  // 8: a 3-D polyline; 1: closed
      out += '\n';
      for (std::size_t v = lines.offsets[i]; v < lines.offsets[i] + count; ++v) {
        const double z = ZOf(drawing, v);
        out += "0\nVERTEX\n8\n0\n10\n";
        AppendNumberText(out, lines.points[v].x);
        out += "\n20\n";
        AppendNumberText(out, lines.points[v].y);
        out += "\n30\n";
        AppendNumberText(out, std::isnan(z) ? 0.0 : z);
        out += "\n70\n32\n";
      }
      out += "0\nSEQEND\n8\n0\n";
      return;
    }
    out += "0\nLWPOLYLINE\n8\n0\n90\n";
    AppendInteger(out, count);
    out += "\n70\n";
    out += closed ? "1" : "0";
    out += '\n';
    for (std::size_t v = lines.offsets[i]; v < lines.offsets[i] + count; ++v) {
      out += "10\n";
      AppendNumberText(out, lines.points[v].x);
      out += "\n20\n";
      AppendNumberText(out, lines.points[v].y);
      out += '\n';
    }
  };
  AppendInPieces(
      lines.size(), [&](std::size_t i) { return WeightBeforeLine(lines, i); }, polyline, split,
      out);
  out += "0\nENDSEC\n0\nEOF\n";
}

}  // namespace io::dxf
