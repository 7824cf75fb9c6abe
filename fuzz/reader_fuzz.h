// The body shared by the readers' fuzzers: any text is either segments with
// finite coordinates and z = 0, or an InputError that says where.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/readers.h"

namespace fuzz {

inline int CheckReader(cli::Format format, const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::string name = "input";
  try {
    for (const auto& segment : cli::ReadSegments(format, text, name)) {
      for (const auto& p : segment.pts) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.z != 0.0f) std::abort();
      }
    }
  } catch (const cli::InputError& error) {
    if (std::string_view(error.what()).rfind("input:", 0) != 0) std::abort();
  }
  return 0;
}

}  // namespace fuzz
