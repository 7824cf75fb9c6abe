// polyjoin._core's helpers for the local stage of polyjoin.dask: the keys of
// a partition's segment ends, their components and their junctions, in
// compact arrays with the GIL released, so that a worker's memory per segment
// stays a small multiple of the segment itself.
//
// A partition's segments are its natives, lines (n, 2, d), then its ghosts,
// points (g, d), each a zero-length segment n + i. Ends are numbered
// 2 * segment + 0 or 1 over both.
//
// Contract:
// - _end_keys gives every end its key, ids 0.. in order of the keys'
//   earliest ends, and each key's vertex point (x, y): the keys and points of
//   polyjoin.join on the same segments with the same decimals, tolerance and
//   groups, so that no rule of matching lives here.
// - _components labels the segments' connected components through the keys
//   whose link flag is set (all keys without flags), 0.. in order of each
//   component's first segment.
// - _junctions gives, per key flagged as a junction (in key order), its
//   earliest end by global end id (natives 2 * gid + end, ghosts their
//   ghost_end), its position and its point, and for 3-D segments the earliest end
//   whose Z is not NaN (the earliest end when none has one); and one
//   (component, junction) pair per end at a junction, a ghost counted once.
#pragma once

#include <pybind11/pybind11.h>

namespace polyjoin_python {

void BindDaskStages(pybind11::module_& m);

}  // namespace polyjoin_python
