// DXF, ASCII or binary: the lines, polylines and curves of the model space,
// curves cut into segments; what else the drawing holds is left out with a
// warning.
#pragma once

#include <string>
#include <string_view>

#include "io/table/read_result.h"

namespace io {

ReadResult ReadDxfSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options = {});

}  // namespace io
