"""The one check of what a join takes, for ``polyjoin.join`` and
``polyjoin.dask.join`` alike: each input is sorted into one kind here, and
anything else is refused with the one sentence that says what is accepted.

Kinds: ``dataset`` (a ``Dataset``), ``geometries`` (a GeoDataFrame's or
GeoSeries' geometries, as an object array of Shapely geometries),
``dask_frame`` (a Dask DataFrame or Series), ``dask_array``, ``files`` (a
path or a list of paths), ``ragged`` (the pair (coords, offsets)) and
``segments`` (an array of shape (n, 2, 2) or (n, 2, 3), or a list of such
segments). Checking a kind's contents (dtypes, shapes, finiteness) is the
path's own business; sorting is done without importing GeoPandas or Dask,
so that a caller of plain arrays pays for neither.
"""

from __future__ import annotations

import os
import sys
from typing import Any, Optional, Tuple

import numpy as np

from ._core import Dataset

ACCEPTED = ("segments of shape (n, 2, 2) or (n, 2, 3) (an array, or a list of arrays), a pair "
            "(coords, offsets) whose offsets are one-dimensional integers, a Dataset, a "
            "GeoDataFrame or a GeoSeries")
ACCEPTED_BY_DASK = (ACCEPTED + ", a Dask DataFrame (of GeoDataFrames, or with a column of WKB "
                    "or WKT), a Dask array of segments, or file names")


def refusal(dask: bool, what: str = "") -> str:
    return (f"{what or 'lines'} must be " + (ACCEPTED_BY_DASK if dask else ACCEPTED))


def _instance_of(value: Any, module: str, names: Tuple[str, ...]) -> bool:
    """Whether ``value`` is of one of the classes ``names`` of ``module``,
    looked up only when that module is loaded already (a value of its class
    means that it is)."""
    loaded = sys.modules.get(module)
    return loaded is not None and any(
        isinstance(value, getattr(loaded, name)) for name in names if hasattr(loaded, name))


def _is_path(value: Any) -> bool:
    return isinstance(value, (str, os.PathLike))


def ragged_offsets(lines: Any) -> Optional[Any]:
    """The offsets when ``lines`` is the pair (coords, offsets), else None.

    A tuple is that pair only when its second item is one-dimensional (the
    offsets) or a tuple (those of Shapely 2's ``to_ragged_array``); a tuple of
    two segments has a two-dimensional second item and is segments."""
    if not isinstance(lines, tuple) or len(lines) != 2:
        return None
    offsets = lines[1]
    if isinstance(offsets, tuple):
        # MultiLineStrings: to_ragged_array's tuple of integer arrays, whose
        # first holds the offsets of the line strings; a tuple of points is a
        # segment.
        first = offsets[0] if offsets else None
        if isinstance(first, np.ndarray) and first.ndim == 1 and first.dtype.kind in "iu":
            return first
        return None
    try:
        dimensions = np.ndim(offsets)
    except ValueError:  # ragged nesting: not offsets
        return None
    if dimensions != 1:
        return None
    array = np.asarray(offsets)
    if array.size and array.dtype.kind not in "iu":
        raise TypeError("offsets must hold integers, not dtype "
                        f"{array.dtype} (lines is read as the pair (coords, offsets) because "
                        "its second item is one-dimensional)")
    return array.astype(np.int64) if array.size == 0 else array


def sort(lines: Any, *, dask: bool) -> Tuple[str, Any]:
    """(kind, value) of a join's input; TypeError or ValueError with the
    sentence of what is accepted for anything else. ``dask`` tells whether
    the caller is polyjoin.dask, which also takes Dask collections and
    files."""
    if isinstance(lines, Dataset):
        return "dataset", lines
    if _instance_of(lines, "geopandas", ("GeoDataFrame", "GeoSeries")):
        geometry = lines.geometry if hasattr(lines, "geometry") else lines
        # As an object array of Shapely geometries: iterating the
        # GeometryArray itself would box every item.
        return "geometries", np.asarray(geometry.values)
    if _instance_of(lines, "dask.dataframe", ("DataFrame", "Series")):
        if not dask:
            # Computed here, every partition read as polyjoin.dask reads it.
            from .dask import _frames

            frame = lines.compute()
            return "segments", _frames.segments_of(
                frame, _frames.geometry_column(lines, None), "the DataFrame")
        return "dask_frame", lines
    if _instance_of(lines, "dask.array", ("Array",)):
        return ("dask_array", lines) if dask else ("segments", np.asarray(lines))
    if _is_path(lines) or (isinstance(lines, (list, tuple)) and lines and
                           all(_is_path(item) for item in lines)):
        if not dask:
            raise TypeError(refusal(False) + "; got file names: read a file with polyjoin.read")
        return "files", [os.fspath(p) for p in ([lines] if _is_path(lines) else lines)]
    if _instance_of(lines, "pandas", ("DataFrame", "Series")):
        raise TypeError(refusal(dask) + "; got a pandas " + type(lines).__name__ +
                        " (make it a GeoDataFrame)")
    offsets = ragged_offsets(lines)
    if offsets is not None:
        return "ragged", (lines[0], offsets)
    if isinstance(lines, (list, tuple)) and not lines and dask:
        raise ValueError("no inputs")
    try:
        # A masked array as it is, so that its mask is seen.
        segments = lines if isinstance(lines, np.ma.MaskedArray) else np.asarray(lines)
    except (ValueError, TypeError):
        segments = None
    if segments is None or (isinstance(lines, (tuple, list)) and segments.dtype.kind == "O") or \
            segments.ndim == 0:
        raise (TypeError if segments is not None and segments.ndim == 0 else ValueError)(
            refusal(dask) + f"; got {_described(lines)}")
    return "segments", segments


def _described(value: Any) -> str:
    if isinstance(value, (list, tuple)):
        return f"{type(value).__name__} of {len(value)} items that are no segments"
    return type(value).__name__


def segments_of_ragged(coords: np.ndarray, offsets: np.ndarray) -> np.ndarray:
    """The segments (n, 2, d) of line strings (coords, offsets), in order:
    every two consecutive vertices of a line string."""
    coords = np.ascontiguousarray(coords, dtype=np.float64)
    offsets = np.asarray(offsets, dtype=np.int64)
    counts = np.diff(offsets)
    # Every vertex but the last of each line string starts a segment.
    firsts, lengths = offsets[:-1][counts > 1], counts[counts > 1]
    index = np.repeat(firsts - np.concatenate([[0], np.cumsum(lengths - 1)[:-1]]), lengths - 1) \
        + np.arange(int(np.sum(lengths - 1)))
    return np.ascontiguousarray(np.stack([coords[index], coords[index + 1]], axis=1))
