// Writers of joined polylines in the tool's output formats. Every number is
// the shortest text that reads back as the same double, so that the output
// holds the input's values unchanged. Each vertex takes the Z and M of the
// input end that gave its point; the output has the dimensions the input had.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "io/formats.h"
#include "io/pieces/write_split.h"
#include "io/table/drawing.h"
#include "io/table/segment_table.h"

namespace io {

// Appends the drawing in `format` to `out`. GeoJSON names the input's CRS by
// its code (none for WGS 84); `index` and `closed` (and the provenance) take
// the names of attributes.names. A large drawing is formatted on several
// threads (POLYJOIN_THREADS caps them), with the same bytes as on one.
void WritePolylines(Format format, const Drawing& drawing, std::string& out);

// WritePolylines onto `sink`, a few megabytes at a time as the text is made,
// so that the whole output is never held (for outputs that go to a file or a
// stream). The bytes are those WritePolylines appends; an exception from the
// sink reaches the caller.
void WritePolylines(Format format, const Drawing& drawing,
                    const std::function<void(std::string_view)>& sink);

// What of the input's CRS an output in `format` leaves out, as a warning;
// empty when nothing is.
std::string CrsNotWritten(Format format, const SegmentTable& input);

// The same for the input's M, which a format without M leaves out ("geojson
// has no M: ..."); SVG is a drawing, with no dimensions to lose.
std::string MNotWritten(Format format, const SegmentTable& input);

// WritePolylines with the given split; tests force many small pieces with it.
void WritePolylines(Format format, const Drawing& drawing, std::string& out,
                    const pieces::WriteSplit& split);

}  // namespace io
