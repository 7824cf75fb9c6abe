// Plain text and CSV: one segment a line, "x1 y1 x2 y2" with blanks, commas,
// semicolons or tabs between the numbers (and Z or M columns a CSV header
// names); written as CSV, one vertex a row.
#pragma once

#include <string>
#include <string_view>

#include "io/pieces/pieces.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"
#include "io/table/read_result.h"

namespace io::text {

// Whether `head` can begin a text or CSV input (io/scan/beginning.h): its
// first byte past blanks and line breaks is not a control byte.
bool CheckBeginning(std::string_view head, const std::string& name, bool whole);

ReadResult ReadTextSegments(std::string_view text, const std::string& name,
                            const ReadOptions& options = {});

// polyline,point,x,y[,z][,m]; a missing Z or M is an empty field. A drawing
// with polygons is index,wkt instead: each polygon (and line) its WKT.
void WriteCsv(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out);

namespace detail {

// ReadTextSegments with the splitting chosen by the caller: ReadTextSegments passes the default,
// tests and fuzzers force many pieces of a small input to compare with one.
ReadResult ReadTextInPieces(std::string_view text, const std::string& name,
                            const ReadOptions& options, const pieces::Splitting& splitting);

}  // namespace detail
}  // namespace io::text
