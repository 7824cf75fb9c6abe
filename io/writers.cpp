#include "io/writers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "geometry/number_text.h"
#include "geometry/parallel.h"
#include "io/detail/write_split.h"
#include "io/end_values.h"

namespace io {

namespace {

using geometry::AppendNumberText;

using detail::AppendInPieces;
using detail::WriteSplit;
using geometry::JoinedLines;

void appendInteger(std::string& out, std::size_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

double zOf(const Drawing& drawing, std::size_t v) {
  if (!drawing.vertexZ.empty()) return drawing.vertexZ[v];
  return ZOfVertex(drawing.input, drawing.lines, v);
}
double mOf(const Drawing& drawing, std::size_t v) {
  if (!drawing.vertexM.empty()) return drawing.vertexM[v];
  return MOfVertex(drawing.input, drawing.lines, v);
}

// WKT spells a missing Z or M "NaN", as GEOS and JTS write it.
void appendWktNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else {
    AppendNumberText(out, value);
  }
}

// The collections of a drawing: with --collect attributes->collections, else
// one line each.
std::size_t collectionCount(const Drawing& drawing) {
  const bool collected = drawing.attributes && !drawing.attributes->collections.empty();
  return collected ? drawing.attributes->collections.size() - 1 : drawing.lines.size();
}
std::pair<std::size_t, std::size_t> linesOf(const Drawing& drawing, std::size_t collection) {
  if (drawing.attributes && !drawing.attributes->collections.empty()) {
    return {drawing.attributes->collections[collection],
            drawing.attributes->collections[collection + 1]};
  }
  return {collection, collection + 1};
}
bool collected(const Drawing& drawing) {
  return drawing.attributes && !drawing.attributes->collections.empty();
}

// The weight before collection c (see WriteSplit): its vertices and one for
// each collection.
std::uint64_t weightBeforeCollection(const Drawing& drawing, std::size_t c) {
  const std::size_t line = collected(drawing) ? drawing.attributes->collections[c] : c;
  return drawing.lines.offsets[line] + c;
}
std::uint64_t weightBeforeLine(const JoinedLines& lines, std::size_t i) {
  return lines.offsets[i] + i;
}

// One LINESTRING per line (a MULTILINESTRING per collection); a missing Z or
// M is NaN.
void writeWkt(const Drawing& drawing, const WriteSplit& split, std::string& out) {
  const JoinedLines& lines = drawing.lines;
  const bool hasZ = drawing.input.hasZ;
  const bool hasM = drawing.input.hasM;
  const bool multi = collected(drawing);
  const char* opening = hasZ && hasM ? " ZM (" : hasZ ? " Z (" : hasM ? " M (" : " (";
  out.reserve(out.size() + lines.points.size() * (hasZ || hasM ? 32 : 22));
  const auto collection = [&](std::size_t c, std::string& out) {
    out += multi ? "MULTILINESTRING" : "LINESTRING";
    out += opening;
    const auto [firstLine, lastLine] = linesOf(drawing, c);
    for (std::size_t i = firstLine; i < lastLine; ++i) {
      if (multi) out += i > firstLine ? ", (" : "(";
      for (std::size_t v = lines.offsets[i]; v < lines.offsets[i + 1]; ++v) {
        if (v > lines.offsets[i]) out += ", ";
        AppendNumberText(out, lines.points[v].x);
        out += ' ';
        AppendNumberText(out, lines.points[v].y);
        if (hasZ) {
          out += ' ';
          appendWktNumber(out, zOf(drawing, v));
        }
        if (hasM) {
          out += ' ';
          appendWktNumber(out, mOf(drawing, v));
        }
      }
      if (multi) out += ')';
    }
    out += ")\n";
  };
  AppendInPieces(
      collectionCount(drawing), [&](std::size_t c) { return weightBeforeCollection(drawing, c); },
      collection, split, out);
}

// polyline,point,x,y[,z][,m]; a missing Z or M is an empty field.
void writeCsv(const Drawing& drawing, const WriteSplit& split, std::string& out) {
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
      appendInteger(out, drawing.firstIndex + i);
      out += ',';
      appendInteger(out, v - lines.offsets[i]);
      out += ',';
      AppendNumberText(out, lines.points[v].x);
      out += ',';
      AppendNumberText(out, lines.points[v].y);
      if (drawing.input.hasZ) appendOptional(zOf(drawing, v));
      if (drawing.input.hasM) appendOptional(mOf(drawing, v));
      out += '\n';
    }
  };
  AppendInPieces(
      lines.size(), [&](std::size_t i) { return weightBeforeLine(lines, i); }, polyline, split,
      out);
}

void appendPositions(const Drawing& drawing, std::size_t line, std::string& out) {
  const JoinedLines& lines = drawing.lines;
  out += '[';
  for (std::size_t v = lines.offsets[line]; v < lines.offsets[line + 1]; ++v) {
    if (v > lines.offsets[line]) out += ',';
    out += '[';
    AppendNumberText(out, lines.points[v].x);
    out += ',';
    AppendNumberText(out, lines.points[v].y);
    const double z = zOf(drawing, v);
    if (!std::isnan(z)) {
      out += ',';
      AppendNumberText(out, z);
    }
    out += ']';
  }
  out += ']';
}

// One MultiLineString Feature for collection c: its index and the attributes
// of its first line.
void appendCollection(const Drawing& drawing, std::size_t c, std::string& out) {
  const auto [firstLine, lastLine] = linesOf(drawing, c);
  out += "{\"type\":\"Feature\",\"properties\":{\"";
  out += drawing.attributes->names.index;
  out += "\":";
  appendInteger(out, c);
  AppendJsonProperties(*drawing.attributes, firstLine, out);
  out += "},\"geometry\":{\"type\":\"MultiLineString\",\"coordinates\":[";
  for (std::size_t line = firstLine; line < lastLine; ++line) {
    if (line > firstLine) out += ',';
    appendPositions(drawing, line, out);
  }
  out += "]}}";
}

// One LineString Feature for polyline i. It is written directly rather than
// through a JSON library so that every coordinate is the number text that
// reads back as the same double. A position has Z where the input end had one
// (JSON has no NaN) and never M, which GeoJSON does not know.
void appendFeature(const Drawing& drawing, std::size_t i, std::string& out) {
  if (collected(drawing)) return appendCollection(drawing, i, out);
  const JoinedLines& lines = drawing.lines;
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
  appendInteger(out, drawing.firstIndex + i);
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
      appendInteger(out, lines.segments[k]);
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
  if (drawing.attributes) AppendJsonProperties(*drawing.attributes, i, out);
  out += "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":";
  appendPositions(drawing, i, out);
  out += "}}";
}

bool isWgs84(const SegmentTable& input) {
  // Longitude and latitude on WGS 84, with or without heights.
  return input.crsCode == "EPSG:4326" || input.crsCode == "EPSG:4979" ||
         input.crsCode == "OGC:CRS84" || input.crsCode == "OGC:CRS84h";
}

// A FeatureCollection, one Feature per polyline, with the input's CRS by its
// code (the "crs" member GIS tools read) unless it is GeoJSON's own WGS 84.
void writeGeoJson(const Drawing& drawing, const WriteSplit& split, std::string& out) {
  out += "{\"type\":\"FeatureCollection\",";
  const std::string& code = drawing.input.crsCode;
  if (!code.empty() && !isWgs84(drawing.input)) {
    const auto colon = code.find(':');
    // An authority's code is letters and digits: nothing to escape.
    out += "\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"urn:ogc:def:crs:" +
           code.substr(0, colon) + "::" + code.substr(colon + 1) + "\"}},";
  }
  out += "\"features\":[";
  AppendInPieces(
      collectionCount(drawing), [&](std::size_t c) { return weightBeforeCollection(drawing, c); },
      [&](std::size_t i, std::string& out) {
        out += i == 0 ? "\n" : ",\n";
        appendFeature(drawing, i, out);
      },
      split, out);
  out += "\n]}\n";
}

// A GeoJSON sequence: the same Features, one a line, as GIS tools read a
// .geojsonl file. It has no CRS (see CrsNotWritten).
void writeGeoJsonSeq(const Drawing& drawing, const WriteSplit& split, std::string& out) {
  AppendInPieces(
      collectionCount(drawing), [&](std::size_t c) { return weightBeforeCollection(drawing, c); },
      [&](std::size_t i, std::string& out) {
        appendFeature(drawing, i, out);
        out += '\n';
      },
      split, out);
}

// A minimal ASCII DXF: one LWPOLYLINE per polyline, or with Z a 3-D POLYLINE
// of VERTEX entities (an LWPOLYLINE has one elevation for all its vertices); a
// loop is written with the closed flag and without repeating its first point.
// DXF has no missing value: a missing Z is 0, what DXF reads an absent Z as.
void writeDxf(const Drawing& drawing, const WriteSplit& split, std::string& out) {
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
        const double z = zOf(drawing, v);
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
    appendInteger(out, count);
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
      lines.size(), [&](std::size_t i) { return weightBeforeLine(lines, i); }, polyline, split,
      out);
  out += "0\nENDSEC\n0\nEOF\n";
}

// A colour of its own for polyline i: hues a golden angle apart.
std::string colourOf(std::size_t i) {
  const double hue = std::fmod(static_cast<double>(i) * 137.50776, 360.0);
  return "hsl(" + std::to_string(static_cast<int>(hue)) + ",75%,42%)";
}

// The input segments thin and grey, each polyline in its own colour with a dot
// at its start, fitted to the drawing; y grows downwards, as in the window.
void writeSvg(const Drawing& drawing, const WriteSplit& split, std::string& out) {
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
  const auto polyline = [&](std::size_t i, std::string& out) {
    const std::string colour = colourOf(i);
    out += "<polyline stroke=\"" + colour + "\" points=\"";
    for (std::size_t v = lines.offsets[i]; v < lines.offsets[i + 1]; ++v) {
      if (v > lines.offsets[i]) out += ' ';
      out += px(lines.points[v].x);
      out += ',';
      out += py(lines.points[v].y);
    }
    out += "\"/>\n";
    if (lines.offsets[i + 1] > lines.offsets[i]) {
      const geometry::Coord& start = lines.points[lines.offsets[i]];
      out += "<circle cx=\"" + px(start.x) + "\" cy=\"" + py(start.y) + "\" r=\"4\" fill=\"" +
             colour + "\" stroke=\"none\"/>\n";
    }
  };
  AppendInPieces(
      lines.size(), [&](std::size_t i) { return weightBeforeLine(lines, i); }, polyline, split,
      out);
  out += "</g>\n</svg>\n";
}

}  // namespace

std::string CrsNotWritten(Format format, const SegmentTable& input) {
  if ((input.crsWkt.empty() && input.crsCode.empty()) || isWgs84(input)) return {};
  if (format == Format::kGeoJsonSeq) {
    return "a GeoJSON sequence has no CRS: the coordinates are written as they are, in the "
           "input's CRS" +
           (input.crsCode.empty() ? std::string() : " (" + input.crsCode + ")") +
           ", which readers will take for WGS 84 longitude and latitude";
  }
  if (format == Format::kGeoJson && input.crsCode.empty()) {
    return "the input's CRS has no authority's code for GeoJSON's \"crs\" member: the "
           "coordinates are written as they are, without a CRS";
  }
  return {};
}

namespace detail {

WriteSplit MachineWriteSplit() {
#ifndef __cpp_lib_jthread
  return {};  // no threads to start (the WebAssembly build): pieces would only be copied
#else
  const std::size_t threads = geometry::AvailableThreads();
  if (threads <= 1) return {};
  // 4,096 vertices take a core a few hundred microseconds, several times what
  // starting a thread costs, and make buffers of a few hundred kilobytes.
  return {threads, 4096};
#endif
}

void WritePolylines(Format format, const Drawing& drawing, std::string& out,
                    const WriteSplit& split) {
  switch (format) {
    case Format::kWkt:
      return writeWkt(drawing, split, out);
    case Format::kCsv:
      return writeCsv(drawing, split, out);
    case Format::kGeoJson:
      return writeGeoJson(drawing, split, out);
    case Format::kDxf:
      return writeDxf(drawing, split, out);
    case Format::kSvg:
      return writeSvg(drawing, split, out);
    case Format::kText:
      break;
    case Format::kGeoJsonSeq:
      return writeGeoJsonSeq(drawing, split, out);
    case Format::kShapefile:
    case Format::kGeoPackage:
    case Format::kFlatGeobuf:
    case Format::kGdal:
      throw std::invalid_argument("the GIS formats are written through GDAL");
  }
  throw std::invalid_argument("plain text is read, not written; use csv");
}

}  // namespace detail

void WritePolylines(Format format, const Drawing& drawing, std::string& out) {
  detail::WritePolylines(format, drawing, out, detail::MachineWriteSplit());
}

}  // namespace io
