// The body shared by the readers' fuzzers: any text is either a consistent
// segment table (finite x and y; Z and M, finite or NaN, for every end when
// present and not at all when absent; every segment in a feature) or an
// InputError that says where, in a message of bounded size.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/readers.h"

namespace fuzz {

inline void CheckTable(const io::SegmentTable& table) {
  const std::size_t ends = 2 * table.segments.size();
  for (const auto& segment : table.segments) {
    for (const auto& p : segment.pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
    }
  }
  if (table.z.size() != (table.hasZ ? ends : 0) || table.m.size() != (table.hasM ? ends : 0)) {
    std::abort();
  }
  for (const double v : table.z) {
    if (std::isinf(v)) std::abort();
  }
  for (const double v : table.m) {
    if (std::isinf(v)) std::abort();
  }
  if (table.feature.size() != table.segments.size() ||
      table.values.size() != table.featureIds.size()) {
    std::abort();
  }
  for (const std::size_t f : table.feature) {
    if (f >= table.featureIds.size()) std::abort();
  }
}

inline int CheckReader(io::Format format, std::string_view text) {
  static const std::string name = "input";
  for (const bool strict : {false, true}) {
    try {
      CheckTable(io::ReadSegments(format, text, name, io::ReadOptions{strict}).table);
    } catch (const io::InputError& error) {
      const std::string_view what = error.what();
      // Messages quote at most a short piece of the input, escaped.
      if (what.rfind("input:", 0) != 0 || what.size() > 400) std::abort();
    }
  }
  return 0;
}

inline int CheckReader(io::Format format, const std::uint8_t* data, std::size_t size) {
  return CheckReader(format, std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace fuzz
