"""The segments of a Dask DataFrame's partitions, one task each, in partition
order: a partition's geometries are the geometry of a GeoDataFrame (or a
GeoSeries), or a column of WKB bytes, WKT texts or Shapely geometries of a
plain DataFrame. Every two consecutive vertices of a line string are a
segment, as polyjoin.join reads the same geometries.
"""

from __future__ import annotations

from typing import Any, List, Optional, Tuple

import numpy as np

from .. import _core, _inputs
from ..errors import InputError


def _is_geo(value: Any) -> bool:
    return _inputs._instance_of(value, "geopandas", ("GeoDataFrame", "GeoSeries"))


def geometry_column(frame: Any, given: Optional[str]) -> Optional[str]:
    """The column of a plain DataFrame that holds the geometries; None where
    the partitions are GeoDataFrames or Series, whose geometries are their
    own. Raises before any task runs when there is no such column."""
    meta = frame._meta
    is_series = not hasattr(meta, "columns")
    if given is not None:
        if is_series or given not in meta.columns:
            raise KeyError(f"geometry names column {given!r}, which the DataFrame lacks")
        return given
    if is_series or _is_geo(meta):
        return None
    if "geometry" in meta.columns:
        return "geometry"
    raise TypeError("the Dask DataFrame's partitions must be GeoDataFrames, or hold their WKB "
                    "or WKT in a column named geometry (or named by geometry=)")


def _values(part: Any, column: Optional[str]) -> Any:
    if column is not None:
        return part[column]
    return part.geometry if hasattr(part, "geometry") else part


def segments_of(part: Any, column: Optional[str], name: str) -> np.ndarray:
    from polyjoin.shapely import ragged

    values = _values(part, column)
    if _is_geo(values):
        lines = ragged(np.asarray(values.values))
        return _inputs.segments_of_ragged(lines.coords, lines.offsets)
    items = [v for v in values.tolist() if v is not None and v == v]  # None and NaN skipped
    if not items:
        return np.empty((0, 2, 2))
    if isinstance(items[0], (bytes, bytearray, memoryview)):
        lines = _core.lines_from_wkb([bytes(v) for v in items])
        return _inputs.segments_of_ragged(lines.coords, lines.offsets)
    if isinstance(items[0], str):
        if not all(isinstance(v, str) for v in items):
            raise InputError(f"{name}: the geometry column mixes WKT with other values")
        read = _core.read_text("\n".join(items).encode(), "wkt", name)
        if read.z is None:
            return read.segments
        return np.concatenate([read.segments, read.z[:, :, None]], axis=2)
    lines = ragged(items)
    return _inputs.segments_of_ragged(lines.coords, lines.offsets)


def partition_segments(part: Any, column: Optional[str],
                       index: int) -> Tuple[Any, List[str], None]:
    """The segments of one partition, or its InputError as a value (the
    client raises the earliest), no warnings and no groups."""
    try:
        return segments_of(part, column, f"partition {index}"), [], None
    except (InputError, TypeError) as error:
        if isinstance(error, TypeError):
            error = InputError(f"partition {index}: {error}")
        return error, [], None
