"""Joins straight line segments that share end points into polylines.

The joining is exact and deterministic: each polyline grows from the earliest
unused segment, always taking next the earliest unused segment that touches
one of its two open ends (the head before the tail), turned round where
needed. Every output vertex is an input end point: the earliest end, in input
order, of the points that match.

>>> import numpy as np, polyjoin
>>> segments = np.array([[[1, 0], [2, 0]], [[0, 0], [1, 0]]], dtype=float)
>>> result = polyjoin.join(segments)
>>> result.coords.tolist(), result.offsets.tolist()
([[0.0, 0.0], [1.0, 0.0], [2.0, 0.0]], [0, 3])

``polyjoin.shapely.line_merge`` and ``polyjoin.geopandas.join`` do the same
for Shapely geometries and GeoDataFrames. ``polyjoin.read`` reads a file of
any of the tool's native formats into a ``Dataset`` (segments, Z, M, the
features' fields and values, the CRS), which ``polyjoin.join`` joins as the
tool does, with ``group_by``, ``keep`` and ``collect``; ``polyjoin.write``
writes the result in any native format, byte for byte as the tool.
"""

from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple, Union

import contextlib
import os
import warnings

import numpy as np
import numpy.typing as npt

from . import _core, _inputs
from ._core import Dataset, JoinedDataset, JoinResult
from .errors import InputError
from .polygons import Polygons, polygonize

__version__: str = _core.__version__

# POLYJOIN_THREADS beyond the cores this process may use is cut to them; say so once.
_threads_warning = _core.threads_warning()
if _threads_warning:
    warnings.warn(_threads_warning, RuntimeWarning, stacklevel=2)

# The formats this module reads and writes, names and aliases, from the one
# format table the tool and the JavaScript package list theirs from; FORMATS
# is that whole table. The GIS formats (GDAL's) are read and written by the
# tool's own GDAL reader and writer where the module was built with GDAL
# (HAVE_GDAL); SVG is written from a Dataset's join alone.
FORMATS: Tuple[dict, ...] = tuple(_core.format_table())
HAVE_GDAL: bool = _core.HAVE_GDAL
_SERVED = ("native", "gdal") if HAVE_GDAL else ("native",)
READ_FORMATS: Tuple[str, ...] = tuple(
    name for f in FORMATS if f["read"] in _SERVED for name in (f["name"], *f["aliases"]))
WRITE_FORMATS: Tuple[str, ...] = tuple(
    name for f in FORMATS if f["write"] in _SERVED for name in (f["name"], *f["aliases"]))
# The formats of each name that go through GDAL.
_GIS_READ = {name for f in FORMATS if f["read"] == "gdal" for name in (f["name"], *f["aliases"])}
_GIS_WRITE = {name for f in FORMATS if f["write"] == "gdal"
              for name in (f["name"], *f["aliases"])}

__all__ = ["Dataset", "FORMATS", "HAVE_GDAL", "InputError", "JoinResult", "JoinedDataset",
           "Polygons", "READ_FORMATS", "WRITE_FORMATS", "join", "polygonize", "read", "write",
           "__version__"]

Lines = Union[npt.ArrayLike, Tuple[npt.ArrayLike, Any], Dataset, Any]


def _format_of(path: "os.PathLike[str] | str", given: Optional[str], names: Tuple[str, ...],
               what: str) -> str:
    fmt = (given or os.path.splitext(os.fspath(path))[1].lstrip(".")).lower()
    if fmt not in names:
        if not given and not fmt:
            raise ValueError(f"cannot tell the {what} format of {os.fspath(path)}; give format")
        raise ValueError(f"unknown {what} format '{fmt}' (one of {', '.join(names)})")
    return fmt


def read(path: "os.PathLike[str] | str", format: Optional[str] = None, *,
         strict: bool = False, layers: Optional[Sequence[str]] = None,
         encoding: Optional[str] = None) -> Dataset:
    """Reads a file of any format the tool reads (``READ_FORMATS``): its
    native formats, and with GDAL (``HAVE_GDAL``) Shapefile, GeoPackage,
    FlatGeobuf and, as ``format="gdal"``, any vector dataset GDAL opens,
    through the tool's own GDAL reader.

    The format comes from the extension unless ``format`` names it. The
    result is a ``Dataset``: ``segments`` (n, 2, 2), ``z`` and ``m`` per
    segment end (or None), ``feature`` (the feature of each segment),
    ``feature_ids`` (FIDs), ``fields`` as (name, type, subtype),
    ``column(name)``, ``crs`` and, for the GIS formats, ``layers``;
    ``warnings`` lists what the reader left out (each is also raised as a
    Python warning) and ``skipped`` the geometries that are not lines
    (``strict=True`` makes them an error). ``layers`` picks the GIS layers
    to read (all layers of lines by default) and ``encoding`` a Shapefile's
    text encoding, as the tool's ``--layer`` and ``--input-encoding``. Bad
    input raises ``InputError`` with the tool's message. The reading runs
    without the GIL."""
    fmt = _format_of(path, format, READ_FORMATS, "input")
    name = os.fspath(path)
    if fmt in _GIS_READ:
        if os.path.isdir(name) and fmt != "gdal":
            raise InputError(f"{name}: cannot read: it is a folder")
        if not os.path.exists(name):
            raise InputError(f"{name}: cannot read: no such file")
        dataset = _core.read_gis(name, fmt, name, strict=strict, layers=list(layers or ()),
                                 encoding=encoding or "")
    else:
        if layers:
            raise InputError(f"{name}: layers are for the GIS formats; {fmt} has none")
        if encoding:
            raise InputError(f"{name}: encoding is for a Shapefile's text; {fmt} is UTF-8")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except IsADirectoryError:
            raise InputError(f"{name}: cannot read: it is a folder") from None
        dataset = _core.read_dataset(data, fmt, name, strict=strict)
    for warning in dataset.warnings:
        warnings.warn(f"{name}: {warning}", stacklevel=2)
    return dataset


def write(result: "JoinedDataset | JoinResult", path: "os.PathLike[str] | str",
          format: Optional[str] = None, *, layer: Optional[str] = None) -> None:
    """Writes joined polylines to ``path`` in any format the tool writes
    (``WRITE_FORMATS``), as the tool writes them, whole or not at all. A
    ``JoinedDataset`` (from joining a ``Dataset``) carries its attributes
    and CRS; a ``JoinResult`` from arrays has neither, so it is written in
    the native formats only (and not as SVG, which draws the input segments
    too). The GIS formats (Shapefile, GeoPackage, FlatGeobuf) are made
    beside ``path`` and moved into place with the old dataset's stale files
    gone; ``layer`` names the output layer (the input's one layer's name, or
    the file's, by default). A GeoPackage that holds other tables is not
    replaced. The writing runs without the GIL."""
    from .dask._output import write_whole

    fmt = _format_of(path, format, WRITE_FORMATS, "output")
    if fmt in _GIS_WRITE:
        if not isinstance(result, JoinedDataset):
            raise TypeError(f"{fmt} is written from a joined Dataset, which carries attributes "
                            "and a CRS: read the input with polyjoin.read and join that")
        _write_gis(result, os.fspath(path), fmt, layer or "")
        return
    if layer:
        raise ValueError(f"layer is for the GIS formats; {fmt} has no layers")
    if isinstance(result, JoinedDataset):
        data = _core.write_dataset(result, fmt)
    else:
        data = _core.write_text(fmt, result)
    write_whole(os.fspath(path), data)


def _write_gis(result: JoinedDataset, path: str, fmt: str, layer: str) -> None:
    """Makes the dataset in a folder beside ``path``, then puts its files in
    place, the old dataset's stale companions gone first and the main file
    last, so that no reader finds the main file beside missing parts."""
    import shutil
    import tempfile

    folder, name = os.path.split(os.path.abspath(path))
    if os.path.isdir(path):
        raise ValueError(f"{path}: is a folder")
    if _core.held_open_elsewhere(fmt, path):
        raise ValueError(f"{path}: another program has it open (its -shm file is locked); "
                         "close it there first")
    if fmt == "gpkg" and os.path.exists(path):
        # One of several tables is a database, whose other tables would be lost.
        wanted = _core.output_layer_name(result, fmt, path, layer).lower()
        others = [t for t in _core.geopackage_tables(path) if t.lower() != wanted]
        if others:
            raise ValueError(f"{path} holds other tables ({', '.join(others)}), which writing a "
                             "new file would lose: write another file")
    made = tempfile.mkdtemp(prefix=".polyjoin-", dir=folder)
    try:
        notes = _core.write_gis(result, fmt, path, os.path.join(made, name), layer)
        for stale in _core.stale_companions(fmt, name, made):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(os.path.join(folder, stale))
        names = sorted(os.listdir(made), key=lambda n: n == name)
        for part in names:
            os.replace(os.path.join(made, part), os.path.join(folder, part))
    finally:
        shutil.rmtree(made, ignore_errors=True)
    for note in notes:
        warnings.warn(f"{path}: {note}", stacklevel=3)


def _unmasked(name: str, values: Any) -> np.ndarray:
    """The array of ``values``; a masked array's mask would be dropped by
    numpy's conversion, joining the values it hides, so one that hides any
    is refused."""
    if isinstance(values, np.ma.MaskedArray):
        if np.ma.getmaskarray(values).any():
            raise ValueError(f"{name} is a masked array with masked values: fill or drop them "
                             "first (numpy.ma.compress_rows, or .filled())")
        values = values.data
    return np.asarray(values)


# Integers past 2**53 are not all doubles: two that differ could join as one.
_EXACT_INTEGER = 2**53


def _real_array(name: str, values: Any) -> np.ndarray:
    array = _unmasked(name, values)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold real numbers, not dtype {array.dtype}")
    if array.dtype.kind in "iu" and array.dtype.itemsize > 4 and array.size:
        if int(array.max()) > _EXACT_INTEGER or (array.dtype.kind == "i" and
                                                 int(array.min()) < -_EXACT_INTEGER):
            raise ValueError(f"{name} holds integers beyond 2**53, which a double does not "
                             "hold exactly: convert them knowingly (astype(float))")
    return np.ascontiguousarray(array, dtype=np.float64)


def _integer_array(name: str, values: Any) -> np.ndarray:
    array = _unmasked(name, values)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name} must hold integers, not dtype {array.dtype}")
    # As Python integers: numpy compares uint64 with int64 through doubles.
    if array.dtype == np.uint64 and array.size and int(array.max()) > np.iinfo(np.int64).max:
        raise ValueError(f"{name} holds {int(array.max())}, past the largest index "
                         f"({np.iinfo(np.int64).max})")
    return array


def _groups_array(groups: Optional[npt.ArrayLike]) -> Optional[np.ndarray]:
    if groups is None:
        return None
    array = _integer_array("groups", groups)
    if array.size and (array.min() < 0 or array.max() > np.iinfo(np.uint32).max):
        raise ValueError("groups must be 0 to 2**32 - 1")
    return np.ascontiguousarray(array, dtype=np.uint32)


def join(
    lines: Lines,
    *,
    groups: Optional[npt.ArrayLike] = None,
    decimals: Optional[int] = None,
    tolerance: Optional[float] = None,
    directed: bool = False,
    split_at_junctions: bool = False,
    provenance: bool = False,
    group_by: Optional[Union[str, Sequence[str]]] = None,
    keep: Optional[str] = None,
    collect: bool = False,
) -> "JoinResult | JoinedDataset":
    """Joins segments into polylines.

    ``lines`` may also be a ``Dataset`` (see ``read``): it is then joined as
    the tool joins a file, giving a ``JoinedDataset`` with the polylines'
    attributes; ``group_by`` (a field name or a list) joins only segments of
    features with equal values there (NULL and NaN equal to each other,
    -0.0 to 0.0; the empty string is a value), ``keep="first"`` gives each
    polyline the other fields of its first feature, ``collect=True`` puts the
    lines of each group together (``collections``).

    ``lines`` is either an array of segments of shape (n, 2, 2) or (n, 2, 3),
    or a pair ``(coords, offsets)`` of line strings in the layout of Shapely
    2's ``to_ragged_array``: line string ``i`` has the vertices
    ``coords[offsets[i]:offsets[i + 1]]`` and every two consecutive vertices
    are a segment, numbered in that order. ``offsets`` may also be the tuple
    that ``to_ragged_array`` gives, whose first array is used. A tuple is read
    as that pair only when its second item is one-dimensional integers (or
    such a tuple); a tuple of segments is segments. A GeoDataFrame or a
    GeoSeries gives its geometries' line strings, in row order, as
    ``polyjoin.shapely.line_merge`` reads them. Anything else raises
    TypeError or ValueError with one sentence of what is accepted.

    Options:

    - ``decimals`` (0 to 15): end points match when x and y rounded to that
      many decimals (ties to even) are equal; output points are rounded.
    - ``tolerance`` (>= 0): end points within distance ``tolerance`` of each
      other are one point, and so are chains of such points. Not together
      with ``decimals``. With neither, end points match when x and y are
      equal.
    - ``groups``: one integer (0 to 2**32 - 1) per segment; only segments of
      the same group join.
    - ``directed``: never turn a segment round.
    - ``split_at_junctions``: never grow through a point where three or more
      segment ends meet.
    - ``provenance``: fill ``segments`` and ``reversed`` of the result.

    The joining runs without the GIL, and Ctrl-C interrupts it. Raises
    TypeError for a wrong dtype or option type; ValueError for a wrong shape,
    offsets that decrease or run past ``coords``, or option values out of
    range; ``polyjoin.InputError`` (a ValueError) for a non-finite x or y.
    """
    kind, lines = _inputs.sort(lines, dask=False)
    if kind == "dataset":
        if groups is not None:
            raise TypeError("a Dataset is grouped by its fields: give group_by, not groups")
        return _core.run_join(lines, decimals=decimals, tolerance=tolerance, directed=directed,
                              split_at_junctions=split_at_junctions, provenance=provenance,
                              group_by=group_by, keep=keep, collect=collect)
    for name, value in (("group_by", group_by), ("keep", keep), ("collect", collect)):
        if value not in (None, False):
            raise TypeError(f"{name} is for a Dataset (its fields); arrays take groups")
    groups_array = _groups_array(groups)
    options = dict(groups=groups_array, decimals=decimals, tolerance=tolerance,
                   directed=directed, split_at_junctions=split_at_junctions,
                   provenance=provenance)
    if kind == "geometries":
        from .shapely import ragged

        parts = ragged(lines)
        lines, kind = (parts.coords, parts.offsets), "ragged"
    if kind == "ragged":
        coords = _real_array("coords", lines[0])
        offsets = np.ascontiguousarray(_integer_array("offsets", lines[1]), dtype=np.int64)
        return _core.join_ragged(coords, offsets, **options)
    return _core.join_segments(_real_array("lines", lines), **options)
