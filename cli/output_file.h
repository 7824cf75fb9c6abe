// Writing a whole output file or nothing: the text goes to a temporary file in
// the same folder, which replaces the output only once it is complete.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Writes `content` to `path` atomically; throws std::runtime_error with the
// reason when it cannot, leaving no temporary file behind.
void WriteFileAtomically(const std::string& path, std::string_view content);

// The whole content of a file, or of standard input for "-".
std::string ReadWholeFile(const std::string& path);

}  // namespace cli
