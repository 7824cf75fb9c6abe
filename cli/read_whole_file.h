// Reading an input whole into memory, for the inputs that are not mapped:
// standard input, and what a reader needs as one string.
#pragma once

#include <string>

namespace cli {

// The whole content of a file, or of standard input for "-"; throws
// std::runtime_error on any error of reading (a folder: "it is a folder").
std::string ReadWholeFile(const std::string& path);

}  // namespace cli
