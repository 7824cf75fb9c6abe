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
from typing import List, Optional, Tuple

import numpy as np

from .. import _core
from ..errors import InputError
from ._output import write_whole

# The module's formats (names and aliases), from the one format table, and
# numpy's own files.
READ_FORMATS = _core.READ_FORMATS + ("npy",)
WRITE_FORMATS = _core.WRITE_FORMATS


def format_of(path: str, given: Optional[str] = None) -> str:
    fmt = (given or os.path.splitext(path)[1].lstrip(".")).lower()
    if fmt not in READ_FORMATS:
        raise InputError(f"{path}: unknown input format '{fmt}' (one of {', '.join(READ_FORMATS)})")
    return fmt


def read_segments(path: str, fmt: Optional[str] = None) -> Tuple[np.ndarray, List[str]]:
    """The segments of one file as a float64 array (n, 2, 2), or (n, 2, 3) with
    Z, and the reader's warnings, each led by the path: returned, not raised,
    since a worker's warnings would never reach the caller."""
    fmt = format_of(path, fmt)
    if os.path.isdir(path):
        raise InputError(f"{path}: is a folder, not a file")
    try:
        if fmt == "npy":
            return _read_npy(path), []
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise InputError(f"{path}: {e.strerror or e}") from None
    read = _core.read_text(data, fmt, path)
    segments = read.segments
    if read.z is not None:
        segments = np.concatenate([segments, read.z[:, :, None]], axis=2)
    return segments, [f"{path}: {warning}" for warning in read.warnings]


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
