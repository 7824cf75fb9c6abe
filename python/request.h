// The one join request from Python's keyword arguments: each value handed to
// io::SetOption by name, so that the option rules and their messages are the
// C++ side's, the same as the tool's and the JavaScript package's.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "io/join_request.h"

namespace polyjoin_python {

// A Python value as an option value: None, bool, an integer (numpy's too),
// a real number, a text, or a list or tuple of texts; anything else is an
// OptionTypeError naming the option and the value's type.
io::OptionValue OptionValueOf(const std::string& name, const pybind11::handle& value);

// The request of `options` (name to value), checked whole; RequestError
// reaches Python as ValueError and OptionTypeError as TypeError.
io::JoinRequest RequestOf(const pybind11::dict& options);

// Registers the translation of the request's errors into Python's.
void BindRequestErrors(pybind11::module_& m);

}  // namespace polyjoin_python
