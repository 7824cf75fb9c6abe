/*
 * Converts Python options to an io::JoinRequest and the request's exceptions to Python's.
 * RequestOf passes each value through OptionValueOf, which looks at its Python type and not at
 * what the option expects, and leaves the judgement to io::SetOption and Validate. The tests in
 * OptionValueOf depend on their order, as one value can pass several.
 */
#include "python/request.h"

#include <vector>

namespace py = pybind11;

namespace polyjoin_python {

namespace {

std::string typeName(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

}  // namespace

io::OptionValue OptionValueOf(const std::string& name, const py::handle& value) {
  if (value.is_none()) return std::monostate{};
  // Before the integers, because Python's bool is a kind of int and True would become 1.
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  // numpy's bool_ is no int and no bool: a flag all the same.
  if (py::hasattr(value, "dtype") &&
      py::str(value.attr("dtype").attr("kind")).cast<std::string>() == "b" &&
      py::hasattr(value, "item")) {
    // A bool array passes the tests above too; item() raises for it unless it has exactly one
    // element.
    return value.attr("item")().cast<bool>();
  }
  if (PyIndex_Check(value.ptr())) {
    const auto integer = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    // PyNumber_Index can fail with a Python error set, as for an array of several integers; that
    // error goes on unchanged.
    if (!integer) throw py::error_already_set();
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    // 2**63 - 1 still fits, while 2**63 overflows and becomes 1e300.
    if (overflow != 0) return overflow > 0 ? 1e300 : -1e300;  // out of every range
    return static_cast<std::int64_t>(n);
  }
  if (PyFloat_Check(value.ptr())) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    std::vector<std::string> texts;
    for (const py::handle item : value) {
      if (!py::isinstance<py::str>(item)) {
        throw io::OptionTypeError(name + " must hold texts, not " + typeName(item));
      }
      texts.push_back(item.cast<std::string>());
    }
    // An empty list or tuple gives an empty vector, which differs from None.
    return texts;
  }
  // Real numbers of other types (numpy's float64 is a float already).
  if (!PyComplex_Check(value.ptr()) && py::hasattr(value, "__float__")) {
    // Takes in types such as Decimal and Fraction. Complex is kept out because numpy's complex128
    // also has __float__, which would drop the imaginary part.
    return value.cast<double>();
  }
  throw io::OptionTypeError(name + " cannot be " + typeName(value));
}

io::JoinRequest RequestOf(const py::dict& options) {
  io::JoinRequest request;
  for (const auto& [key, value] : options) {
    const std::string name = py::str(key).cast<std::string>();
    io::SetOption(request, name, OptionValueOf(name, value));
  }
  // Runs after the loop, when every option is in place.
  request.Validate();
  return request;
}

void BindRequestErrors(py::module_& m) {
  // The more special type first: pybind11 tries translators newest first.
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      // An exception matching neither type leaves the lambda, and pybind11 passes it to the next
      // translator.
      if (error) std::rethrow_exception(error);
    } catch (const io::OptionTypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const io::RequestError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  (void)m;
}

}  // namespace polyjoin_python
