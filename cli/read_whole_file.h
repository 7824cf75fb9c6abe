// Reading an input whole into memory, for the inputs that are not mapped:
// standard input, and what a reader needs as one string.
#pragma once

#include <string>

#include "io/pieces/input_file.h"

namespace cli {

// The whole content of a file, or of standard input for "-"; throws
// std::runtime_error on any error of reading (a folder: "it is a folder"),
// and what `check` throws of its first bytes before the rest is read.
std::string ReadWholeFile(const std::string& path, const io::pieces::BeginningCheck& check = {});

}  // namespace cli
