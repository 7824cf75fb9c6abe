// WKT: LINESTRING and MULTILINESTRING, in collections and with Z, M or ZM,
// one geometry a line or one after another; EWKT's SRID prefix is taken.
#pragma once

#include <string>
#include <string_view>

#include "io/table/read_result.h"

namespace io {

ReadResult ReadWktSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options = {});

}  // namespace io
