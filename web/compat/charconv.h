// What the WebAssembly build's standard library (emscripten's libc++) lacks
// of C++20 and the sources use. Force-included into every file of that build
// (preset wasm), never into a native one. It adds nothing to namespace std
// (geometry/bit_cast.h stands in for a missing std::bit_cast).
//
// - Floating-point to_chars and from_chars, in namespace web::compat: the
//   sources reach them through geometry/detail/chars.h, which takes these
//   here (POLYJOIN_WEB_COMPAT_CHARCONV) and the standard library's elsewhere.
#pragma once

#include <bit>
#include <charconv>

#define POLYJOIN_WEB_COMPAT_CHARCONV 1

namespace web::compat {

// As std::to_chars(first, last, value, format) for chars_format::fixed and
// chars_format::scientific: the shortest digits that read back as `value`,
// the closest to it among those, ties to even; in fixed notation a whole
// number is written exactly. Other formats give errc::invalid_argument (the
// sources use none), a buffer too small errc::value_too_large.
std::to_chars_result to_chars(char* first, char* last, double value, std::chars_format format);
std::to_chars_result to_chars(char* first, char* last, float value, std::chars_format format);

// As std::from_chars(first, last, value, format) for a double: correctly
// rounded, "C" locale, no leading '+'; but text beyond a double's range reads
// as infinity or zero without an error (the sources give it none).
std::from_chars_result from_chars(const char* first, const char* last, double& value,
                                  std::chars_format format = std::chars_format::general);

}  // namespace web::compat
