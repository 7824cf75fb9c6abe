// Shapefiles without GDAL, for builds that have none (the WebAssembly one):
// the lines of a .shp (PolyLine, PolyLineZ and PolyLineM shapes, each part a
// path) with the attributes of its .dbf, read into the one segment table.
//
// Contract:
// - The feature of record i (counted from 0) has id i, as GDAL numbers a
//   Shapefile's features; a Null shape has no segments. Points, multipoints
//   and polygons are skipped by their type's name ("POINT", "POLYGON", ...),
//   an error with `strict`. Z comes from PolyLineZ; M from PolyLineZ and
//   PolyLineM where the record holds it, values below -1e38 being none.
// - The .dbf is optional; with one, its record count must be the .shp's.
//   Fields: C text (blanks either side dropped, blank
//   text NULL), N and F numbers (integers when
//   they have no decimals: 32-bit up to 9 digits, 64-bit up to 18, else
//   real), L booleans, D dates ("2024-05-17"); blank or unreadable values
//   (and the date 00000000) are NULL, as are every field of a deleted record.
// - Text is decoded by the .cpg's name (UTF-8, ISO-8859-1, Windows-1252),
//   else by the .dbf's language byte; with neither, as UTF-8. Bytes that are
//   not text of the encoding become U+FFFD, with a warning; an encoding this
//   reader does not know is read as UTF-8, with a warning that names it.
// - The .prj's text is the table's CRS.
// - Broken files are an InputError that names the file and the record.
#pragma once

#include <string>
#include <string_view>

#include "io/table/read_result.h"

namespace io::shapefile {

struct ShapefileFiles {
  std::string_view shp;
  std::string_view dbf;  // empty: no attributes
  std::string_view cpg;  // empty: none
  std::string_view prj;  // empty: none
};

// `name` names the .shp in messages; the .dbf is `name` with .dbf.
ReadResult ReadShapefile(const ShapefileFiles& files, const std::string& name,
                         const ReadOptions& options = {});

}  // namespace io::shapefile
