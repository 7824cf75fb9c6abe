// polyjoin._core's bridge to Shapely: line strings in and out as WKB, a whole
// batch of geometries in one call.
//
// Contract:
// - Reading takes WKB (ISO or extended, either byte order) of LineStrings,
//   MultiLineStrings and GeometryCollections of them, nested to any depth up
//   to a fixed bound, read by the one codec (io/wkb); empty geometries give
//   no vertices, a null geometry (a None, or a null GEOS pointer) is skipped.
//   Any other type is a TypeError naming the geometry's position and type.
//   The result is the ragged layout of polyjoin.join: coords (m, 2), or
//   (m, 3) when any line has Z (NaN Z for the others), int64 offsets per line
//   string, and per line string the position of the geometry it came from.
//   M is dropped, as Shapely has none.
// - With Shapely 1.8 the geometries are GEOS pointers, written to WKB here
//   through the GEOS functions that Shapely has loaded (their addresses
//   passed in), so no per-geometry Python runs; the same way, polylines go
//   back as new GEOS LineStrings that the caller wraps and then owns, their
//   offsets checked against the coordinates first.
#pragma once

#include <pybind11/pybind11.h>

namespace polyjoin_python {

void BindShapelyBridge(pybind11::module_& m);

}  // namespace polyjoin_python
