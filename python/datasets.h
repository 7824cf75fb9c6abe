// Datasets in Python: the one dataset model (io::SegmentTable) read from a
// file's bytes or built from arrays and columns, joined through the one join
// (io::RunJoin) with group-by fields, kept attributes and collections, and
// written in any of the tool's native formats.
#pragma once

#include <pybind11/pybind11.h>

namespace polyjoin_python {

void BindDatasets(pybind11::module_& m);

}  // namespace polyjoin_python
