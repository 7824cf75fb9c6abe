#include "io/svg/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "geometry/number_text.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"

namespace io::svg {

namespace {

using geometry::AppendNumberText;
using geometry::JoinedLines;
using pieces::AppendInPieces;

// A colour of its own for polyline i: hues a golden angle apart.
std::string colourOf(std::size_t i) {
  const double hue = std::fmod(static_cast<double>(i) * 137.50776, 360.0);
  return "hsl(" + std::to_string(static_cast<int>(hue)) + ",75%,42%)";
}

}  // namespace

// The input segments thin and grey, each polyline in its own colour with a dot
// at its start and each polygon filled in its own, fitted to the drawing; y
// grows downwards, as in the window.
void WriteSvg(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out) {
  const JoinedLines& lines = drawing.lines;
  // Positions are worked out from halves, which no finite extent overflows,
  // as fractions of the extent, so every pixel is finite whatever the input.
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  auto include = [&](const geometry::Coord& p) {
    left = std::min(left, p.x / 2);
    right = std::max(right, p.x / 2);
    top = std::min(top, p.y / 2);
    bottom = std::max(bottom, p.y / 2);
  };
  for (const auto& s : drawing.input.segments) {
    include(s.pts[0]);
    include(s.pts[1]);
  }
  std::for_each(lines.points.begin(), lines.points.end(), include);
  if (left > right) left = right = top = bottom = 0;
  double extent = std::max(right - left, bottom - top);
  if (!(extent > 0)) extent = 1;  // a single point: any extent will do
  // A margin of 5 per cent; the longer side is 800 pixels.
  const double pixels = 800.0 / 1.1;
  const auto pixel = [&](double coordinate, double originHalf) {
    std::string text;
    const double value = ((coordinate / 2 - originHalf) / extent + 0.05) * pixels;
    AppendNumberText(text, std::round(value * 1000) / 1000);  // a thousandth of a pixel is plenty
    return text;
  };
  const auto px = [&](double x) { return pixel(x, left); };
  const auto py = [&](double y) { return pixel(y, top); };
  const auto size = [&](double span) {
    std::string s;
    AppendNumberText(
        s, std::round((std::max(span, extent * 1e-3) / extent + 0.1) * pixels * 1000) / 1000);
    return s;
  };
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size(right - left) +
         "\" height=\"" + size(bottom - top) + "\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<g stroke=\"#b0b0b0\" stroke-width=\"1\" fill=\"none\">\n";
  const auto& segments = drawing.input.segments;
  AppendInPieces(
      segments.size(), [](std::size_t s) { return std::uint64_t{3} * s; },
      [&](std::size_t k, std::string& out) {
        const auto& s = segments[k];
        out += "<line x1=\"" + px(s.pts[0].x) + "\" y1=\"" + py(s.pts[0].y) + "\" x2=\"" +
               px(s.pts[1].x) + "\" y2=\"" + py(s.pts[1].y) + "\"/>\n";
      },
      split, out);
  out += "</g>\n<g stroke-width=\"2.5\" fill=\"none\" stroke-linejoin=\"round\">\n";
  const auto polyline = [&](std::size_t item, std::string& out) {
    const std::string colour = colourOf(item);
    const auto [first, last] = PartsOf(drawing, item);
    if (IsPolygon(drawing, item)) {
      // One path of every ring, filled even-odd so that the holes stay open
      // whichever way each ring runs.
      out += "<path stroke=\"" + colour + "\" fill=\"" + colour +
             "\" fill-opacity=\"0.35\" fill-rule=\"evenodd\" d=\"";
      for (std::size_t ring = first; ring < last; ++ring) {
        if (ring > first) out += ' ';
        for (std::size_t v = lines.offsets[ring]; v < lines.offsets[ring + 1]; ++v) {
          out += v == lines.offsets[ring] ? "M" : " L";
          out += px(lines.points[v].x);
          out += ',';
          out += py(lines.points[v].y);
        }
        out += " Z";
      }
      out += "\"/>\n";
      return;
    }
    out += "<polyline stroke=\"" + colour + "\" points=\"";
    for (std::size_t v = lines.offsets[first]; v < lines.offsets[first + 1]; ++v) {
      if (v > lines.offsets[first]) out += ' ';
      out += px(lines.points[v].x);
      out += ',';
      out += py(lines.points[v].y);
    }
    out += "\"/>\n";
    if (lines.offsets[first + 1] > lines.offsets[first]) {
      const geometry::Coord& start = lines.points[lines.offsets[first]];
      out += "<circle cx=\"" + px(start.x) + "\" cy=\"" + py(start.y) + "\" r=\"4\" fill=\"" +
             colour + "\" stroke=\"none\"/>\n";
    }
  };
  AppendInPieces(
      ItemCount(drawing), [&](std::size_t i) { return WeightBeforeItem(drawing, i); }, polyline,
      split, out);
  out += "</g>\n</svg>\n";
}

}  // namespace io::svg
