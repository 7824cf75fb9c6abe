// Binary DXF as the ASCII DXF it stands for, so that one reader reads both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace io::dxf {

// Whether `bytes` start with the binary DXF sentinel.
bool IsBinaryDxf(std::string_view bytes);

// The ASCII DXF of a binary DXF: each group code and its value on a line of
// their own, reals written so that they read back exactly. Handles the 2-byte
// group codes of R13 and later and the 1-byte ones (255 then a 2-byte code)
// before. Throws std::runtime_error saying at which byte of the input it ends
// early, a group code is outside the DXF reference's ranges, or a text value
// holds a line break (CR or LF): either would let the ASCII text say what the
// binary does not.
std::string AsciiDxfOfBinary(std::string_view bytes);

}  // namespace io::dxf
