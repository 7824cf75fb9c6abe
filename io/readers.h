// Readers of the tool's input formats. Every x and y must be a finite number,
// every Z and M finite or NaN; anything else is an InputError that says where.
#pragma once

#include <string>
#include <string_view>

#include "io/dxf/dxf.h"
#include "io/formats.h"
#include "io/geojson/geojson.h"
#include "io/table/read_result.h"
#include "io/text/text.h"
#include "io/wkt/wkt.h"

namespace io {

// The segments of `text` in `format`; `name` names the input in messages.
ReadResult ReadSegments(Format format, std::string_view text, const std::string& name,
                        const ReadOptions& options = {});

// The look the reader of `format` takes first at its input
// (io/scan/beginning.h), for a caller that has only the first bytes yet:
// true when `head` can begin it, false when it is too short to tell; throws
// the reader's InputError at the first byte that cannot. For GeoJSON, a
// control byte first is refused by its reader on the bytes up to it; the GIS
// formats are told by GDAL alone: true.
bool CheckBeginning(Format format, std::string_view head, const std::string& name, bool whole);

}  // namespace io
