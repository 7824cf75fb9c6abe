"""Reading segments from the tool's formats and writing polylines, so that
Dask tasks read and write files in parallel.

The formats are the tool's, read and written by the tool's own C++ readers
and writers (polyjoin._core.read_text and write_text, which release the GIL):
text and CSV (one segment ``x0 y0 x1 y1`` per line), WKT, GeoJSON and DXF,
and also ``.npy`` arrays of shape (n, 2, 2) or (n, 2, 3). A file whose lines
have Z gives (n, 2, 3), NaN where an end had none; M is not kept. Bad input
raises InputError with the tool's message, "FILE:LINE:COLUMN: ..."; the
readers' warnings are handed back with the segments.
"""

from __future__ import annotations

import os
from typing import Any, List, Optional, Tuple

import numpy as np

from .. import _core
from ..errors import InputError
from ._output import write_whole

# The module's formats (names and aliases), from the one format table: the
# GIS formats too where the module has GDAL (read with the tool's GDAL
# reader), and numpy's own files.
_GIS = tuple(name for f in _core.format_table() if f["read"] == "gdal" and f["name"] != "gdal"
             for name in (f["name"], *f["aliases"])) if _core.HAVE_GDAL else ()
READ_FORMATS = _core.READ_FORMATS + _GIS + ("npy",)
WRITE_FORMATS = _core.WRITE_FORMATS


def format_of(path: str, given: Optional[str] = None) -> str:
    fmt = (given or os.path.splitext(path)[1].lstrip(".")).lower()
    if fmt not in READ_FORMATS:
        raise InputError(f"{path}: unknown input format '{fmt}' (one of {', '.join(READ_FORMATS)})")
    return fmt


def _with_z(segments: np.ndarray, z: Optional[np.ndarray]) -> np.ndarray:
    if z is None:
        return segments
    return np.concatenate([segments, z[:, :, None]], axis=2)


# A GIS file larger than this is read by several tasks, each a range of its
# features' FIDs, where it has one layer.
GIS_BYTES_PER_TASK = 64 << 20


def gis_ranges(path: str, fmt: Optional[str], threads: int) -> List[str]:
    """The attribute filters of the tasks that read one GIS file by ranges of
    FIDs, in the order its features are read; [""] (the whole file, one
    task) for a small file, a file of several layers or any other format."""
    fmt = format_of(path, fmt)
    if fmt not in _GIS or not os.path.isfile(path):
        return [""]
    shares = min(threads, -(-os.path.getsize(path) // GIS_BYTES_PER_TASK))
    return (_core.fid_ranges(path, fmt, shares) if shares > 1 else []) or [""]


def read_segments(path: str, fmt: Optional[str] = None, group_by: Optional[List[str]] = None,
                  where: str = "") -> Tuple[np.ndarray, List[str], Any]:
    """The segments of one file (with ``where``, of the GIS file's features
    that GDAL's attribute filter keeps) as a float64 array (n, 2, 2), or
    (n, 2, 3) with Z, the reader's warnings, each led by the path (returned,
    not raised, since a worker's warnings would never reach the caller), and
    with ``group_by`` the file's groups (see ``local_groups``), else None."""
    fmt = format_of(path, fmt)
    if os.path.isdir(path):
        raise InputError(f"{path}: is a folder, not a file")
    if fmt in _GIS:
        dataset = _core.read_gis(path, fmt, path, where=where)
    else:
        try:
            if fmt == "npy":
                if group_by:
                    raise InputError(f"{path}: a numpy array has no fields to group by")
                return _read_npy(path), [], None
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise InputError(f"{path}: {e.strerror or e}") from None
        if not group_by:
            read = _core.read_text(data, fmt, path)
            return _with_z(read.segments, read.z), [f"{path}: {w}" for w in read.warnings], None
        dataset = _core.read_dataset(data, fmt, path)
    notes = [f"{path}: {warning}" for warning in dataset.warnings]
    groups = local_groups(dataset, group_by, path) if group_by else None
    return _with_z(dataset.segments, dataset.z), notes, groups


def local_groups(dataset: Any, names: List[str], path: str) -> Tuple[np.ndarray, list, list]:
    """A file's groups by the group rule over the fields ``names``: each
    segment's group within the file (0, 1, ... in order of first
    appearance), the fields, and per group the values of its first feature
    there, from which the client numbers the groups of all files by the same
    rule."""
    try:
        groups = dataset.groups_of(names)
    except ValueError as error:
        raise InputError(f"{path}: group_by: {error}") from None
    # The fields as the group rule found them (ASCII case aside).
    chosen = [next(f for f in dataset.fields if f[0] == name or f[0].lower() == name.lower())
              for name in names]
    feature = dataset.feature
    count = int(groups.max()) + 1 if len(groups) else 0
    first = np.full(count, len(groups), dtype=np.int64)
    np.minimum.at(first, groups, np.arange(len(groups)))
    features = feature[first] if count else np.empty(0, dtype=np.int64)
    columns = []
    for field in chosen:
        values = dataset.column(field[0])
        columns.append([values[f] for f in features.tolist()])
    return groups, chosen, columns


def _read_npy(path: str) -> np.ndarray:
    try:
        array = np.load(path, mmap_mode="r", allow_pickle=False)
    except ValueError as e:
        raise InputError(f"{path}: not a numpy array file ({e})") from None
    try:
        _core.segment_dimensions(array.shape, "the array")
    except ValueError as e:
        raise InputError(f"{path}: {e}") from None
    segments = np.ascontiguousarray(array, dtype=np.float64)
    # Only x and y must be finite: a missing Z is NaN, as in the module and the tool.
    bad = ~np.isfinite(segments[:, :, :2]).all(axis=(1, 2))
    if bad.any():
        raise InputError(f"{path}:segment {int(np.argmax(bad))}: x or y is not a finite number")
    return segments


def write_polylines(path: str, result: _core.JoinResult, fmt: str, first_index: int) -> None:
    """Writes ``result``'s polylines to ``path`` as the tool does, whole or not
    at all; CSV and GeoJSON number them from ``first_index``."""
    if fmt not in WRITE_FORMATS:
        raise InputError(f"unknown output format '{fmt}' (one of {', '.join(WRITE_FORMATS)})")
    write_whole(path, _core.write_text(fmt, result, first_index=first_index))
