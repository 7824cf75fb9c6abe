// The one exception type of bad input, which every reader throws.
#pragma once

#include <stdexcept>

namespace io {

// Bad input. what() is "NAME:LINE:COLUMN: message", or "NAME: PATH: message"
// for a place in a JSON document.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace io
