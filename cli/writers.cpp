#include "cli/writers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "geometry/number_text.h"

namespace cli {
namespace {

using geometry::JoinedPolyline;
using geometry::NumberText;
using geometry::Point3D;

void appendNumber(std::string& out, float value) {
  out += NumberText(value);
}

void appendInteger(std::string& out, std::size_t value) {
  out += NumberText(static_cast<std::int64_t>(value));
}

// One LINESTRING per line.
void writeWkt(const Drawing& drawing, std::string& out) {
  for (const JoinedPolyline& polyline : drawing.polylines) {
    out += "LINESTRING (";
    for (std::size_t k = 0; k < polyline.pts.size(); ++k) {
      if (k > 0) out += ", ";
      appendNumber(out, polyline.pts[k].x);
      out += ' ';
      appendNumber(out, polyline.pts[k].y);
    }
    out += ")\n";
  }
}

// polyline,point,x,y
void writeCsv(const Drawing& drawing, std::string& out) {
  out += "polyline,point,x,y\n";
  for (std::size_t i = 0; i < drawing.polylines.size(); ++i) {
    const auto& pts = drawing.polylines[i].pts;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      appendInteger(out, i);
      out += ',';
      appendInteger(out, k);
      out += ',';
      appendNumber(out, pts[k].x);
      out += ',';
      appendNumber(out, pts[k].y);
      out += '\n';
    }
  }
}

// A FeatureCollection, one LineString Feature per polyline. It is written
// directly rather than through a JSON library so that every coordinate is the
// number text that reads back as the same float; the output holds no strings
// taken from the input, so nothing needs escaping.
void writeGeoJson(const Drawing& drawing, std::string& out) {
  out += "{\"type\":\"FeatureCollection\",\"features\":[";
  for (std::size_t i = 0; i < drawing.polylines.size(); ++i) {
    const JoinedPolyline& polyline = drawing.polylines[i];
    out += i == 0 ? "\n" : ",\n";
    out += "{\"type\":\"Feature\",\"properties\":{\"index\":";
    appendInteger(out, i);
    out += ",\"closed\":";
    out += polyline.closed ? "true" : "false";
    if (drawing.provenance) {
      out += ",\"segments\":[";
      for (std::size_t k = 0; k < polyline.segments.size(); ++k) {
        if (k > 0) out += ',';
        appendInteger(out, polyline.segments[k]);
      }
      out += "],\"reversed\":[";
      for (std::size_t k = 0; k < polyline.reversed.size(); ++k) {
        if (k > 0) out += ',';
        out += polyline.reversed[k] ? "true" : "false";
      }
      out += ']';
    }
    if (drawing.attributes) AppendJsonProperties(*drawing.attributes, i, out);
    out += "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
    for (std::size_t k = 0; k < polyline.pts.size(); ++k) {
      if (k > 0) out += ',';
      out += '[';
      appendNumber(out, polyline.pts[k].x);
      out += ',';
      appendNumber(out, polyline.pts[k].y);
      out += ']';
    }
    out += "]}}";
  }
  out += "\n]}\n";
}

// One LWPOLYLINE per polyline in a minimal ASCII DXF; a loop is written with
// the closed flag and without repeating its first point.
void writeDxf(const Drawing& drawing, std::string& out) {
  out += "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n";
  out += "0\nSECTION\n2\nENTITIES\n";
  for (const JoinedPolyline& polyline : drawing.polylines) {
    const bool closed = polyline.closed && polyline.pts.size() > 2;
    const std::size_t count = closed ? polyline.pts.size() - 1 : polyline.pts.size();
    out += "0\nLWPOLYLINE\n8\n0\n90\n";
    appendInteger(out, count);
    out += "\n70\n";
    out += closed ? "1" : "0";
    out += '\n';
    for (std::size_t k = 0; k < count; ++k) {
      out += "10\n";
      appendNumber(out, polyline.pts[k].x);
      out += "\n20\n";
      appendNumber(out, polyline.pts[k].y);
      out += '\n';
    }
  }
  out += "0\nENDSEC\n0\nEOF\n";
}

// A colour of its own for polyline i: hues a golden angle apart.
std::string colourOf(std::size_t i) {
  const double hue = std::fmod(static_cast<double>(i) * 137.50776, 360.0);
  return "hsl(" + NumberText(static_cast<std::int64_t>(hue)) + ",75%,42%)";
}

// The input segments thin and grey, each polyline in its own colour with a dot
// at its start, fitted to the drawing; y grows downwards, as in the window.
void writeSvg(const Drawing& drawing, std::string& out) {
  float left = std::numeric_limits<float>::max(), top = left;
  float right = std::numeric_limits<float>::lowest(), bottom = right;
  auto include = [&](const Point3D& p) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  };
  for (const auto& s : drawing.segments) {
    include(s.pts[0]);
    include(s.pts[1]);
  }
  for (const auto& polyline : drawing.polylines)
    std::for_each(polyline.pts.begin(), polyline.pts.end(), include);
  if (left > right) left = right = top = bottom = 0;
  // A margin of 5 per cent, and some extent even for a single point.
  const double extent =
      std::max({static_cast<double>(right) - left, static_cast<double>(bottom) - top, 1e-6});
  const double margin = extent * 0.05;
  const double width = std::max(static_cast<double>(right) - left, extent * 1e-3) + 2 * margin;
  const double height = std::max(static_cast<double>(bottom) - top, extent * 1e-3) + 2 * margin;
  const double scale = 800.0 / std::max(width, height);  // the longer side is 800 pixels
  auto px = [&](float x) { return NumberText(static_cast<float>((x - left + margin) * scale)); };
  auto py = [&](float y) { return NumberText(static_cast<float>((y - top + margin) * scale)); };
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  out += NumberText(static_cast<float>(width * scale));
  out += "\" height=\"";
  out += NumberText(static_cast<float>(height * scale));
  out += "\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<g stroke=\"#b0b0b0\" stroke-width=\"1\" fill=\"none\">\n";
  for (const auto& s : drawing.segments) {
    out += "<line x1=\"" + px(s.pts[0].x) + "\" y1=\"" + py(s.pts[0].y) + "\" x2=\"" +
           px(s.pts[1].x) + "\" y2=\"" + py(s.pts[1].y) + "\"/>\n";
  }
  out += "</g>\n<g stroke-width=\"2.5\" fill=\"none\" stroke-linejoin=\"round\">\n";
  for (std::size_t i = 0; i < drawing.polylines.size(); ++i) {
    const auto& pts = drawing.polylines[i].pts;
    const std::string colour = colourOf(i);
    out += "<polyline stroke=\"" + colour + "\" points=\"";
    for (std::size_t k = 0; k < pts.size(); ++k) {
      if (k > 0) out += ' ';
      out += px(pts[k].x) + "," + py(pts[k].y);
    }
    out += "\"/>\n";
    if (!pts.empty()) {
      out += "<circle cx=\"" + px(pts[0].x) + "\" cy=\"" + py(pts[0].y) + "\" r=\"4\" fill=\"" +
             colour + "\" stroke=\"none\"/>\n";
    }
  }
  out += "</g>\n</svg>\n";
}

}  // namespace

void WritePolylines(Format format, const Drawing& drawing, std::string& out) {
  switch (format) {
    case Format::kWkt:
      return writeWkt(drawing, out);
    case Format::kCsv:
      return writeCsv(drawing, out);
    case Format::kGeoJson:
      return writeGeoJson(drawing, out);
    case Format::kDxf:
      return writeDxf(drawing, out);
    case Format::kSvg:
      return writeSvg(drawing, out);
    case Format::kText:
      break;
    case Format::kShapefile:
    case Format::kGeoPackage:
    case Format::kFlatGeobuf:
    case Format::kGeoJsonSeq:
    case Format::kGdal:
      throw std::invalid_argument("the GIS formats are written through GDAL");
  }
  throw std::invalid_argument("plain text is read, not written; use csv");
}

}  // namespace cli
