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

}  // namespace

// One LINESTRING per line (a MULTILINESTRING per collection); a missing Z or
// M is NaN.
void WriteWkt(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  const JoinedLines& lines = drawing.lines;
  const bool hasZ = drawing.input.hasZ;
  const bool hasM = drawing.input.hasM;
  const bool multi = Collected(drawing);
  const char* opening = hasZ && hasM ? " ZM (" : hasZ ? " Z (" : hasM ? " M (" : " (";
  if (split.holdsWhole()) out.reserve(out.size() + lines.points.size() * (hasZ || hasM ? 32 : 22));
  const auto collection = [&](std::size_t c, std::string& out) {
    out += multi ? "MULTILINESTRING" : "LINESTRING";
    out += opening;
    const auto [firstLine, lastLine] = LinesOf(drawing, c);
    for (std::size_t i = firstLine; i < lastLine; ++i) {
      if (multi) out += i > firstLine ? ", (" : "(";
      for (std::size_t v = lines.offsets[i]; v < lines.offsets[i + 1]; ++v) {
        if (v > lines.offsets[i]) out += ", ";
        AppendNumberText(out, lines.points[v].x);
        out += ' ';
        AppendNumberText(out, lines.points[v].y);
        if (hasZ) {
          out += ' ';
          appendWktNumber(out, ZOf(drawing, v));
        }
        if (hasM) {
          out += ' ';
          appendWktNumber(out, MOf(drawing, v));
        }
      }
      if (multi) out += ')';
    }
    out += ")\n";
  };
  AppendInPieces(
      CollectionCount(drawing), [&](std::size_t c) { return WeightBeforeCollection(drawing, c); },
      collection, split, out);
}

}  // namespace io::wkt
