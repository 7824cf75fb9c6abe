// DXF, ASCII or binary: the lines, polylines and curves of the model space,
// curves cut into segments; what else the drawing holds is left out with a
// warning.
#pragma once

#include <string>
#include <string_view>

#include "io/pieces/write_split.h"
#include "io/table/drawing.h"
#include "io/table/read_result.h"

namespace io::dxf {

// Whether `head` can begin a DXF input (io/scan/beginning.h): binary DXF's
// sentinel, or a first line that can be a group code.
bool CheckBeginning(std::string_view head, const std::string& name, bool whole);

ReadResult ReadDxfSegments(std::string_view text, const std::string& name,
                           const ReadOptions& options = {});

// A minimal ASCII DXF: LWPOLYLINEs, or 3-D POLYLINEs where the input has Z.
void WriteDxf(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out);

}  // namespace io::dxf
