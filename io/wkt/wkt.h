// WKT: LINESTRING and MULTILINESTRING, in collections and with Z, M or ZM,
// one geometry a line or one after another; EWKT's SRID prefix is taken.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "io/pieces/pieces.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"
#include "io/table/read_result.h"

namespace io::wkt {

// Whether `head` can begin a WKT input (io/scan/beginning.h): its first byte
// past white space is a letter, of a geometry's type or of SRID.
bool CheckBeginning(std::string_view head, const std::string& name, bool whole);

ReadResult ReadWktSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options = {});

// ReadWktSegments a chunk of about `chunkBytes` of the text at a time, for
// inputs larger than the memory: each chunk ends at a geometry's start and is
// read in pieces on every core; take(chunk, end) gets its segments, feature
// ids counted from the start of the whole text, and the offset in `text`
// up to which the text has been read. Messages name the whole text's lines.
void ReadWktInChunks(std::string_view text, const std::string& name, const ReadOptions& options,
                     std::size_t chunkBytes,
                     const std::function<void(ReadResult&& chunk, std::size_t end)>& take);

// One LINESTRING per polyline, POLYGON per polygon (a MULTILINESTRING or
// MULTIPOLYGON per collection); a missing Z or M is NaN.
void WriteWkt(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out);

// The WKT of collection (or item) `collection` of the drawing, without a
// line break: what WriteWkt writes a line of, and CSV's WKT column.
void AppendWktGeometry(const Drawing& drawing, std::size_t collection, std::string& out);

namespace detail {

// ReadWktSegments with the splitting chosen by the caller: ReadWktSegments passes the default,
// tests and fuzzers force many pieces of a small input to compare with one.
ReadResult ReadWktInPieces(std::string_view text, const std::string& name,
                           const ReadOptions& options, const pieces::Splitting& splitting);

}  // namespace detail
}  // namespace io::wkt
