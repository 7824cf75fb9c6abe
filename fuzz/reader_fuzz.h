// The body shared by the readers' fuzzers: any text is either a consistent
// segment table (finite x and y; Z and M, finite or NaN, for every end when
// present and not at all when absent; every segment in a feature) or an
// InputError that says where, in a message of bounded size; a reader that
// splits its input gives the same in many pieces as in one.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
  // A table without fields holds no rows of values.
  if (table.feature.size() != table.segments.size() ||
      (!table.values.empty() && table.values.size() != table.featureIds.size())) {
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

// Equal to the bit, NaN as any other value.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

inline bool SameResult(const io::ReadResult& a, const io::ReadResult& b) {
  const io::SegmentTable& x = a.table;
  const io::SegmentTable& y = b.table;
  return SameBits(x.segments, y.segments) && x.hasZ == y.hasZ && x.hasM == y.hasM &&
         SameBits(x.z, y.z) && SameBits(x.m, y.m) && x.feature == y.feature &&
         x.featureIds == y.featureIds && x.values == y.values &&
         x.fields.size() == y.fields.size() && a.skipped.counts == b.skipped.counts &&
         a.warnings == b.warnings;
}

using PieceReader = io::ReadResult (*)(std::string_view, const std::string&, const io::ReadOptions&,
                                       const io::pieces::Splitting&);

// A reader that splits its input gives in many pieces what it gives in one:
// the same table to the bit, or the same message.
inline int CheckPiecesAgree(PieceReader reader, std::string_view text) {
  static const std::string name = "input";
  const auto read = [&](const io::ReadOptions& options, const io::pieces::Splitting& splitting,
                        io::ReadResult& result) {
    try {
      result = reader(text, name, options, splitting);
    } catch (const io::InputError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  for (const bool strict : {false, true}) {
    io::ReadResult whole;
    const std::string wholeError = read({strict}, {1, 1}, whole);
    for (const io::pieces::Splitting splitting :
         {io::pieces::Splitting{1, 3}, io::pieces::Splitting{1, 64}}) {
      io::ReadResult split;
      const std::string splitError = read({strict}, splitting, split);
      if (splitError != wholeError || (wholeError.empty() && !SameResult(split, whole))) {
        std::abort();
      }
    }
  }
  return 0;
}

inline int CheckReader(io::Format format, const std::uint8_t* data, std::size_t size) {
  return CheckReader(format, std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace fuzz
