// The one check of ragged offsets before any array is read through them:
// offsets[0] >= 0 (0 where they must cover every vertex), never decreasing,
// the last within `vertices` (equal to it where they must cover every vertex).
// Offsets that fail it would read past the coordinates.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace polyjoin_python {

inline void CheckRaggedOffsets(const std::int64_t* o, std::size_t lines, std::size_t vertices,
                               bool coverAll, const std::string& what = "offsets") {
  if (o[0] < 0) throw pybind11::value_error(what + "[0] is negative: " + std::to_string(o[0]));
  if (coverAll && o[0] != 0) {
    throw pybind11::value_error(what + "[0] is " + std::to_string(o[0]) + ", not 0");
  }
  for (std::size_t i = 0; i < lines; ++i) {
    if (o[i + 1] < o[i]) {
      throw pybind11::value_error(what + " must not decrease: " + what + "[" +
                                  std::to_string(i + 1) + "] = " + std::to_string(o[i + 1]) +
                                  " after " + std::to_string(o[i]));
    }
  }
  const auto last = static_cast<std::uint64_t>(o[lines]);
  if (last > vertices || (coverAll && last != vertices)) {
    throw pybind11::value_error(
        what + "[-1] = " + std::to_string(o[lines]) +
        (last > vertices ? " is past the " : " leaves out vertices of the ") +
        std::to_string(vertices) + " vertices of coords");
  }
}

}  // namespace polyjoin_python
