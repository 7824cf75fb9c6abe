"""Reading segments from the tool's formats and writing polylines, so that
Dask tasks read and write files in parallel.

The formats are the tool's, read and written by the tool's own C++ readers
and writers (polyjoin._core.read_text and write_text, which release the GIL):
text and CSV (one segment ``x0 y0 x1 y1`` per line), WKT, GeoJSON and DXF,
and also ``.npy`` arrays of shape (n, 2, 2) or (n, 2, 3). A file whose lines
have Z gives (n, 2, 3), NaN where an end had none; M is not kept. Bad input
raises InputError with the tool's message, "FILE:LINE:COLUMN: ...".
"""

from __future__ import annotations

import os
import warnings

import numpy as np

from .. import _core
from ._stages import InputError

READ_FORMATS = ("txt", "csv", "wkt", "geojson", "json", "dxf", "npy")
WRITE_FORMATS = ("wkt", "csv")


def format_of(path, given=None):
    fmt = (given or os.path.splitext(path)[1].lstrip(".")).lower()
    if fmt not in READ_FORMATS:
        raise InputError(f"{path}: unknown input format '{fmt}' (one of {', '.join(READ_FORMATS)})")
    return fmt


def read_segments(path, fmt=None):
    """The segments of one file as a float64 array (n, 2, 2), or (n, 2, 3) with Z."""
    fmt = format_of(path, fmt)
    if os.path.isdir(path):
        raise InputError(f"{path}: is a folder, not a file")
    try:
        if fmt == "npy":
            return _read_npy(path)
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise InputError(f"{path}: {e.strerror or e}") from None
    try:
        read = _core.read_text(data, "geojson" if fmt == "json" else fmt, path)
    except ValueError as e:
        raise InputError(str(e)) from None
    for warning in read["warnings"]:
        warnings.warn(f"{path}: {warning}", stacklevel=2)
    segments = read["segments"]
    if read["z"] is not None:
        segments = np.concatenate([segments, read["z"][:, :, None]], axis=2)
    return segments


def _read_npy(path):
    try:
        array = np.load(path, mmap_mode="r", allow_pickle=False)
    except ValueError as e:
        raise InputError(f"{path}: not a numpy array file ({e})") from None
    if array.ndim != 3 or array.shape[1] != 2 or array.shape[2] not in (2, 3):
        raise InputError(f"{path}: array of shape {array.shape}, not (n, 2, 2) or (n, 2, 3)")
    segments = np.ascontiguousarray(array, dtype=np.float64)
    bad = ~np.isfinite(segments).all(axis=(1, 2))
    if bad.any():
        raise InputError(f"{path}:segment {int(np.argmax(bad))}: coordinate is not a finite number")
    return segments


# Writing -------------------------------------------------------------------


def number_text(value):
    """The shortest text that reads back as the same double, as the tool writes
    it: no sign on zero, no trailing '.0', exponents past 1e16 and below 1e-4."""
    if value == 0:
        return "0"
    text = repr(value)
    return text[:-2] if text.endswith(".0") else text


def write_polylines(path, result, fmt, first_index):
    """Writes ``result``'s polylines to ``path`` as the tool does; CSV numbers
    them from ``first_index``."""
    if fmt not in WRITE_FORMATS:
        raise InputError(f"unknown output format '{fmt}' (one of {', '.join(WRITE_FORMATS)})")
    text = _core.write_text(fmt, np.ascontiguousarray(result.coords, dtype=np.float64),
                            np.ascontiguousarray(result.offsets, dtype=np.int64),
                            np.ascontiguousarray(result.closed, dtype=bool),
                            first_index=first_index)
    # Whole or not at all: a task that is run again finds no half file.
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(text)
    os.replace(partial, path)
