// Polygon building for the Python module: line strings as ragged arrays in,
// the polygons' rings (and the lines left over) as ragged arrays out, through
// the one request and RunJoin.
#pragma once

#include <pybind11/pybind11.h>

namespace polyjoin_python {

// _core.polygonize(coords, offsets, groups=None, **options).
void BindPolygons(pybind11::module_& m);

}  // namespace polyjoin_python
