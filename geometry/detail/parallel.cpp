/*
 * Reads the thread count once, on the first call; later changes to the environment have no effect.
 */
#include "geometry/detail/parallel.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace geometry::detail {

std::size_t AvailableThreads() {
  static const std::size_t threads = [] {
    if (const char* text = std::getenv("POLYJOIN_THREADS")) {
      std::size_t value = 0;
      const char* end = text + std::strlen(text);
      const auto [at, error] = std::from_chars(text, end, value);
      // The whole text must parse: "8x", "-1" and "0" all fall through to the hardware count.
      if (error == std::errc() && at == end && value > 0) return value;
    }
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
  }();
  return threads;
}

}  // namespace geometry::detail
