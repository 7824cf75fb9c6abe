/*
 * Routes an input to the reader for its format, either to read it in full or to judge only its
 * first bytes. Both entry points switch on the format and hand the work on. JSON is the exception
 * in the second, as its first non-blank byte is tested here and the reader runs only to raise the
 * error.
 */
#include "io/readers.h"

#include <optional>

#include "io/scan/beginning.h"

namespace io {

ReadResult ReadSegments(Format format, std::string_view text, const std::string& name,
                        const ReadOptions& options) {
  switch (format) {
    case Format::kText:
    case Format::kCsv:
      return text::ReadTextSegments(text, name, options);
    case Format::kWkt:
      return wkt::ReadWktSegments(text, name, options);
    case Format::kGeoJson:
      return geojson::ReadGeoJsonSegments(text, name, options);
    case Format::kDxf:
      return dxf::ReadDxfSegments(text, name, options);
    case Format::kSvg:
      break;
    case Format::kGeoJsonSeq:
      return geojson::ReadGeoJsonSeqSegments(text, name, options);
    case Format::kShapefile:
    case Format::kGeoPackage:
    case Format::kFlatGeobuf:
    case Format::kGdal:
      throw InputError(name + ": the GIS formats are read through GDAL");
  }
  // Reached through the break for SVG, and by a value that matches no case.
  throw InputError(name + ": SVG is written, not read");
}

namespace {

// JSON never begins with a control byte (the record separator of a GeoJSON
// sequence aside): given the bytes up to the first one, the GeoJSON reader
// refuses them with its own message at its place, as it would the whole.
bool checkJsonBeginning(Format format, std::string_view head, const std::string& name, bool whole) {
  const std::optional<std::string_view> text = scan::PastByteOrderMark(head, whole);
  if (!text) return false;
  std::size_t at = 0;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (at < text->size() && isSpace((*text)[at])) ++at;
  // Blank input stays undecided here even when `whole` is set.
  if (at == text->size()) return false;
  const auto byte = static_cast<unsigned char>((*text)[at]);
  if ((byte >= 0x20 && byte != 0x7F) || byte == 0x1E) return true;
  // `at` counts from after the byte order mark but the cut is made in `head`, so the mark's length
  // is added back: a 3-byte mark and `at` 2 pass on 6 bytes, ending with the control byte.
  const std::size_t mark = text->data() - head.data();
  // Called for its exception; the result is dropped.
  ReadSegments(format, head.substr(0, mark + at + 1), name);
  return true;
}

}  // namespace

bool CheckBeginning(Format format, std::string_view head, const std::string& name, bool whole) {
  switch (format) {
    case Format::kText:
    case Format::kCsv:
      return text::CheckBeginning(head, name, whole);
    case Format::kWkt:
      return wkt::CheckBeginning(head, name, whole);
    case Format::kDxf:
      return dxf::CheckBeginning(head, name, whole);
    case Format::kGeoJson:
    case Format::kGeoJsonSeq:
      return checkJsonBeginning(format, head, name, whole);
    default:
      return true;
  }
}

}  // namespace io
