// Where the warnings of the GDAL path go as they come (GDAL's own, made safe,
// and the path's: texts that were not UTF-8, say): the caller shows them as it
// likes; until it sets a sink, none are shown.
#pragma once

#include <string>

namespace io {

using GdalWarningSink = void (*)(const std::string& text);
void SetGdalWarningSink(GdalWarningSink sink);

namespace detail {
// Hands `text` to the warning sink.
void Warn(const std::string& text);
}  // namespace detail

}  // namespace io
