"""Joining for Shapely geometries (Shapely 1.8 and 2).

The geometries cross into C++ a whole batch at a time: with Shapely 2 as WKB
from its vectorised ``to_wkb``; with Shapely 1.8 as the GEOS pointers the
geometries hold, which the C++ core writes to WKB and reads through the GEOS
functions Shapely has loaded, and the polylines come back the same way as new
GEOS LineStrings. No Python runs per vertex, and per geometry only the
pointer is taken or wrapped.
"""

from __future__ import annotations

import contextlib
import ctypes
import gc
from typing import Any, Iterable, List, Optional, Union

import numpy as np
import shapely
import shapely.geometry
from shapely.geometry.base import BaseGeometry

from . import _core
from . import join as _join
from .polygons import Polygons, polygonize as _polygonize

__all__ = ["line_merge", "polygonize"]

# Shapely 2 reads and builds whole arrays of geometries at once.
_VECTORISED = hasattr(shapely, "to_wkb") and hasattr(shapely, "linestrings")

_GEOS_NAMES = ("GEOSWKBWriter_create_r", "GEOSWKBWriter_setOutputDimension_r",
               "GEOSWKBWriter_write_r", "GEOSWKBWriter_destroy_r", "GEOSFree_r",
               "GEOSGeomFromWKB_buf_r", "GEOSGeom_destroy_r")
# Used where the GEOS has them: the coordinates straight out of a geometry and
# geometries made straight from coordinates, without WKB between (GEOS 3.10
# and later, each set used whole or not at all), and contexts for threads
# that make geometries at once.
_GEOS_OPTIONAL_NAMES = ("GEOSGeomTypeId_r", "GEOSHasZ_r", "GEOSGeom_getCoordSeq_r",
                          "GEOSCoordSeq_getSize_r", "GEOSCoordSeq_copyToBuffer_r",
                          "GEOSGetNumGeometries_r", "GEOSGetGeometryN_r", "GEOS_init_r",
                          "GEOS_finish_r", "GEOSCoordSeq_copyFromBuffer_r",
                          "GEOSGeom_createLineString_r", "GEOSGeom_createCollection_r")
_geos: Optional[dict] = None


def _geos_functions() -> Optional[dict]:
    """Shapely 1.8's GEOS handle and functions as addresses, or None where
    they cannot be had (then geometries go through their WKB one by one)."""
    global _geos
    if _geos is None:
        try:
            from shapely.geos import lgeos
            functions = {name: ctypes.cast(getattr(lgeos._lgeos, name), ctypes.c_void_p).value
                         for name in _GEOS_NAMES}
            functions["handle"] = int(lgeos.geos_handle)
            for name in _GEOS_OPTIONAL_NAMES:
                with contextlib.suppress(AttributeError):
                    functions[name] = ctypes.cast(getattr(lgeos._lgeos, name),
                                                  ctypes.c_void_p).value
            _geos = functions
        except (ImportError, AttributeError, TypeError):
            _geos = {}
    return _geos or None


def _geometries(geoms: Union[BaseGeometry, Iterable[Any]]) -> List[Any]:
    if geoms is None or isinstance(geoms, BaseGeometry):
        return [geoms]
    return geoms.tolist() if isinstance(geoms, np.ndarray) else list(geoms)


def _check_geometries(geoms: List[Any]) -> None:
    """Raises TypeError naming the first item that is neither None nor a
    Shapely geometry. Checked before any GEOS pointer is taken: an object of
    another class (a prepared geometry, anything with a ``_geom``) holds no
    geometry GEOS could read, and handing its value on would crash."""
    for position, g in enumerate(geoms):
        if g is not None and not isinstance(g, BaseGeometry):
            raise TypeError(f"geometry {position} is a {type(g).__name__}: only LineStrings, "
                            "MultiLineStrings and GeometryCollections of them join")


def ragged(geoms: Union[BaseGeometry, Iterable[Any]]) -> _core.LineStrings:
    """The line strings of `geoms`: their vertices (`coords`), the `offsets`
    of each line string into them, and the position in `geoms` of the geometry
    each line string came from (`owners`). Coordinates are 3-D when any line has Z (a 2-D
    one then has NaN Z); None is skipped, GeometryCollections give their
    lines."""
    geoms = _geometries(geoms)
    functions = None if _VECTORISED else _geos_functions()
    if functions is not None:
        # Checked and taken in one pass in C++.
        return _core.lines_from_geos(_core.geos_pointers(geoms, BaseGeometry), functions)
    _check_geometries(geoms)
    if _VECTORISED:
        array = np.empty(len(geoms), dtype=object)
        array[:] = geoms
        return _core.lines_from_wkb(shapely.to_wkb(array, output_dimension=3).tolist())
    return _core.lines_from_wkb([None if g is None else g.wkb for g in geoms])


def _wrap_geos(pointers: np.ndarray, ndim: int, classes: Optional[np.ndarray] = None) -> np.ndarray:
    """Shapely 1.8 geometries (an object array) that take over the GEOS
    geometries ``pointers``, made in C++ as Shapely's own factory makes them:
    LineStrings, or with ``classes`` per geometry 0 (None), 1 (LineString)
    or 2 (MultiLineString). The collector is held off while they are made: a
    million new objects would run it again and again over everything Python
    holds, for no garbage."""
    collecting = gc.isenabled()
    gc.disable()
    try:
        return _core.wrap_geos(pointers, classes, ndim, shapely.geometry.LineString,
                               shapely.geometry.MultiLineString)
    finally:
        if collecting:
            gc.enable()


def geometries(coords: np.ndarray, offsets: np.ndarray, parts: Optional[np.ndarray] = None,
               multi: bool = False) -> np.ndarray:
    """An object array of geometries, in bulk: one LineString per line string
    (coords, offsets); or with ``parts``, one geometry per group of line
    strings [parts[g], parts[g + 1]): a LineString for one (a
    MultiLineString with ``multi``), a MultiLineString for several, None for
    none."""
    coords = np.ascontiguousarray(coords, dtype=np.float64)
    offsets = np.ascontiguousarray(offsets, dtype=np.int64)
    count = len(offsets) - 1 if parts is None else len(parts) - 1
    out = np.empty(count, dtype=object)
    if count <= 0:
        return out
    classes = None
    if parts is not None:
        parts = np.ascontiguousarray(parts, dtype=np.int64)
        classes = np.minimum(np.diff(parts), 2).astype(np.int8)
        if multi:
            classes[classes == 1] = 2
    if _VECTORISED:
        indices = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
        lines = shapely.linestrings(coords, indices=indices)
        if parts is None:
            out[:] = lines
            return out
        single = np.flatnonzero(classes == 1)
        out[single] = lines[parts[:-1][single]]
        several = np.flatnonzero(classes == 2)
        if len(several):
            owner = np.repeat(np.arange(count), np.diff(parts))
            taken = np.isin(owner, several)
            # Numbered 0, 1, ... among the multi-part groups alone.
            rank = np.searchsorted(several, owner[taken])
            out[several] = shapely.multilinestrings(lines[taken], indices=rank)
        return out
    functions = _geos_functions()
    if functions is not None:
        pointers = _core.geos_line_strings(coords, offsets, functions, parts, multi)
        return _wrap_geos(pointers, coords.shape[1], classes)
    lines = [shapely.geometry.LineString(coords[offsets[i]:offsets[i + 1]])
             for i in range(len(offsets) - 1)]
    if parts is None:
        return np.fromiter(lines, dtype=object, count=count)
    for g in range(count):
        group = lines[parts[g]:parts[g + 1]]
        out[g] = None if not group else group[0] if len(group) == 1 and not multi else \
            shapely.geometry.MultiLineString(group)
    return out


def line_strings(result: _core.JoinResult) -> List[shapely.geometry.LineString]:
    """The polylines of a join result as a list of LineStrings; ValueError
    when the result's arrays do not agree (see JoinResult.check)."""
    result.check()
    if not len(result):
        return []
    return list(geometries(result.coords, result.offsets))


def line_merge(geoms: Union[BaseGeometry, Iterable[Any]], *, decimals: Optional[int] = None,
               tolerance: Optional[float] = None, directed: bool = False,
               split_at_junctions: bool = False) -> List[shapely.geometry.LineString]:
    """Joins the segments of LineStrings, MultiLineStrings and
    GeometryCollections of them into LineStrings.

    `geoms` is one geometry or an iterable of them (None skipped); every two
    consecutive vertices of a line string are a segment. The options are
    those of `polyjoin.join`. Returns a list of LineStrings in the order of
    `polyjoin.join`, with Z when any input line has it.
    """
    lines = ragged(geoms)
    result = _join((lines.coords, lines.offsets), decimals=decimals, tolerance=tolerance,
                   directed=directed, split_at_junctions=split_at_junctions)
    return line_strings(result)


def polygon_list(result: "Polygons") -> List[shapely.geometry.Polygon]:
    """The polygons of a ``polyjoin.polygonize`` result as Shapely Polygons,
    each with its holes."""
    polygons = []
    for p in range(len(result)):
        shell, *holes = result.rings(p)
        polygons.append(shapely.geometry.Polygon(shell, holes))
    return polygons


def polygonize(geoms: Union[BaseGeometry, Iterable[Any]], **options: Any
               ) -> List[shapely.geometry.Polygon]:
    """The faces that the segments of LineStrings, MultiLineStrings and
    GeometryCollections of them enclose, as Polygons with their holes.

    `geoms` is one geometry or an iterable of them (None skipped); every two
    consecutive vertices of a line string are a segment. The options are
    those of `polyjoin.polygonize` (`node`, `decimals`, `tolerance`); with
    ``keep_lines=True`` the result is a pair (polygons, LineStrings of the
    edges that bound no face)."""
    lines = ragged(geoms)
    result = _polygonize((lines.coords, lines.offsets), **options)
    polygons = polygon_list(result)
    if options.get("keep_lines"):
        return polygons, [shapely.geometry.LineString(line) for line in result.lines()]
    return polygons
