/*
 * Appends WKB to the end of the caller's string, leaving what it already holds. Each geometry is a
 * header, a 32-bit count and its content; a MultiLineString's content is complete LineStrings,
 * each with its own header.
 */
#include "io/wkb/write.h"

#include <bit>

#include "io/wkb/read.h"

namespace io::wkb {
namespace {

void AppendWord(std::string& out, std::uint32_t value) {
  if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap32(value);
  out.append(reinterpret_cast<const char*>(&value), 4);
}

void AppendHeader(std::string& out, std::uint32_t type, Layout layout) {
  out.push_back(1);  // little-endian
  if (layout.flavour == Flavour::kIso) {
    // The thousands add up: a MultiLineString (5) with Z and M becomes 3005.
    type += (layout.hasZ ? 1000 : 0) + (layout.hasM ? 2000 : 0);
  } else {
    type |= (layout.hasZ ? 0x80000000u : 0) | (layout.hasM ? 0x40000000u : 0);
  }
  AppendWord(out, type);
}

}  // namespace

void AppendLineString(std::string& out, const double* rows, std::size_t count, Layout layout) {
  AppendHeader(out, kLineString, layout);
  AppendWord(out, static_cast<std::uint32_t>(count));
  const std::size_t values = count * layout.width();
  if constexpr (std::endian::native == std::endian::little) {
    // The rows already have WKB's vertex layout, so one copy takes them all.
    out.append(reinterpret_cast<const char*>(rows), values * 8);
  } else {
    for (std::size_t i = 0; i < values; ++i) {
      const std::uint64_t bits = __builtin_bswap64(geometry::BitCast<std::uint64_t>(rows[i]));
      out.append(reinterpret_cast<const char*>(&bits), 8);
    }
  }
}

void AppendMultiLineString(std::string& out, const double* rows,
                           std::span<const std::int64_t> offsets, Layout layout) {
  AppendHeader(out, kMultiLineString, layout);
  // n + 1 offsets bound n parts; without the test, an empty span would wrap around to a huge
  // count.
  const std::size_t parts = offsets.empty() ? 0 : offsets.size() - 1;
  AppendWord(out, static_cast<std::uint32_t>(parts));
  for (std::size_t p = 0; p < parts; ++p) {
    // Offsets count vertices, not doubles: with Z, offset 3 starts at double 9.
    AppendLineString(out, rows + static_cast<std::size_t>(offsets[p]) * layout.width(),
                     static_cast<std::size_t>(offsets[p + 1] - offsets[p]), layout);
  }
}

}  // namespace io::wkb
