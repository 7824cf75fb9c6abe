// SVG, written only: the input segments and the polylines over them, each in
// its own colour, fitted to the page.
#pragma once

#include <string>

#include "io/pieces/write_split.h"
#include "io/table/drawing.h"

namespace io::svg {

void WriteSvg(const Drawing& drawing, const pieces::WriteSplit& split, std::string& out);

}  // namespace io::svg
