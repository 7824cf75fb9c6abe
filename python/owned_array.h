// A numpy array over a vector's storage that owns the vector, so that a
// result reaches Python without a copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

namespace polyjoin_python {

template <typename T>
pybind11::array ArrayOwningVector(std::vector<T>&& values, std::vector<pybind11::ssize_t> shape,
                                  const pybind11::dtype& dtype) {
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  const void* data = owned->data();
  // The capsule takes over the vector; it frees it when the array dies.
  pybind11::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  owned.release();
  return pybind11::array(dtype, std::move(shape), {}, data, owner);
}

template <typename T>
pybind11::array ArrayOwningVector(std::vector<T>&& values, std::vector<pybind11::ssize_t> shape) {
  return ArrayOwningVector(std::move(values), std::move(shape), pybind11::dtype::of<T>());
}

}  // namespace polyjoin_python
