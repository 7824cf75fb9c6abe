// Floating-point to_chars and from_chars for the geometry library: the
// standard library's, or where it has none (the WebAssembly build, whose
// force-included web/compat/charconv.h says so) that build's own, which no
// program may add to namespace std.
#pragma once

#include <charconv>

namespace geometry::detail::chars {

#ifdef POLYJOIN_WEB_COMPAT_CHARCONV
using web::compat::from_chars;
using web::compat::to_chars;
#else
using std::from_chars;
using std::to_chars;
#endif

}  // namespace geometry::detail::chars
