// BitCast: std::bit_cast where the standard library has it, the compiler's
// own builtin where it has not (the WebAssembly build's libc++), so that the
// engine reinterprets a double's bits the same way in every build without
// adding to namespace std.
#pragma once

#include <bit>

namespace geometry {

template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
#ifdef __cpp_lib_bit_cast
  return std::bit_cast<To>(from);
#else
  return __builtin_bit_cast(To, from);
#endif
}

}  // namespace geometry
