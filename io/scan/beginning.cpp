/*
 * Strips a byte order mark from partial input.
 */
#include "io/scan/beginning.h"

#include "io/scan/places.h"

namespace io::scan {

std::optional<std::string_view> PastByteOrderMark(std::string_view head, bool whole) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  // An empty head is a prefix too, so it gives nullopt unless `whole`.
  if (!whole && head.size() < kMark.size() && kMark.starts_with(head)) return std::nullopt;
  return WithoutByteOrderMark(head);
}

}  // namespace io::scan
