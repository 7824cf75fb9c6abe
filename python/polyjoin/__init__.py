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
for Shapely geometries and GeoDataFrames.
"""

from __future__ import annotations

import numbers

import numpy as np

from . import _core

__version__: str = _core.__version__

__all__ = ["JoinResult", "join", "__version__"]


class JoinResult:
    """Polylines as flat arrays, the layout of ragged geometry arrays.

    Polyline ``i`` has the vertices ``coords[offsets[i]:offsets[i + 1]]``
    from head to tail. ``closed[i]`` tells whether its head and tail are one
    point. ``sources[v]`` is ``2 * segment + end`` of the input end that gave
    vertex ``v`` its point (and its Z). With provenance, ``segments`` and
    ``reversed`` hold, for polyline ``i``, the items
    ``[offsets[i] - i, offsets[i + 1] - i - 1)``: its input segments from head
    to tail and whether each was turned round; otherwise they are None.
    """

    __slots__ = ("coords", "offsets", "closed", "sources", "segments", "reversed")

    def __init__(self, coords, offsets, closed, sources, segments=None, reversed=None):
        self.coords = coords
        self.offsets = offsets
        self.closed = closed
        self.sources = sources
        self.segments = segments
        self.reversed = reversed

    def __len__(self) -> int:
        return len(self.closed)

    def line(self, i: int) -> np.ndarray:
        """The vertices of polyline ``i``, a view into ``coords``."""
        return self.coords[self.offsets[i] : self.offsets[i + 1]]

    def items(self, i: int) -> slice:
        """The slice of ``segments`` and ``reversed`` that belongs to polyline ``i``."""
        return slice(int(self.offsets[i]) - i, int(self.offsets[i + 1]) - i - 1)

    def __repr__(self) -> str:
        return (
            f"JoinResult({len(self)} polylines, {len(self.coords)} vertices, "
            f"{int(np.count_nonzero(self.closed))} closed)"
        )


def _real_array(name, values):
    array = np.asarray(values)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold real numbers, not dtype {array.dtype}")
    return np.ascontiguousarray(array, dtype=np.float64)


def _integer_array(name, values):
    array = np.asarray(values)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name} must hold integers, not dtype {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return array


def _groups_array(groups):
    if groups is None:
        return None
    array = _integer_array("groups", groups)
    if array.size and (array.min() < 0 or array.max() > np.iinfo(np.uint32).max):
        raise ValueError("groups must be 0 to 2**32 - 1")
    return np.ascontiguousarray(array, dtype=np.uint32)


def _options(decimals, tolerance, directed, split_at_junctions, provenance):
    if decimals is not None and (
        isinstance(decimals, bool) or not isinstance(decimals, numbers.Integral)
    ):
        raise TypeError(f"decimals must be an int or None, not {type(decimals).__name__}")
    if tolerance is not None and (
        isinstance(tolerance, bool) or not isinstance(tolerance, numbers.Real)
    ):
        raise TypeError(f"tolerance must be a real number or None, not {type(tolerance).__name__}")
    return dict(
        decimals=None if decimals is None else int(decimals),
        tolerance=None if tolerance is None else float(tolerance),
        directed=bool(directed),
        split_at_junctions=bool(split_at_junctions),
        provenance=bool(provenance),
    )


def join(
    lines,
    *,
    groups=None,
    decimals=None,
    tolerance=None,
    directed=False,
    split_at_junctions=False,
    provenance=False,
) -> JoinResult:
    """Joins segments into polylines.

    ``lines`` is either an array of segments of shape (n, 2, 2) or (n, 2, 3),
    or a pair ``(coords, offsets)`` of line strings in the layout of Shapely
    2's ``to_ragged_array``: line string ``i`` has the vertices
    ``coords[offsets[i]:offsets[i + 1]]`` and every two consecutive vertices
    are a segment, numbered in that order. ``offsets`` may also be the tuple
    that ``to_ragged_array`` gives, whose first array is used.

    Options:

    - ``decimals`` (0 to 15): end points match when x and y rounded to that
      many decimals (ties to even) are equal; output points are rounded.
    - ``tolerance`` (>= 0): end points within that distance are one point, and
      so are chains of such points. Not together with ``decimals``. With
      neither, end points match when x and y are equal.
    - ``groups``: one integer (0 to 2**32 - 1) per segment; only segments of
      the same group join.
    - ``directed``: never turn a segment round.
    - ``split_at_junctions``: never grow through a point where three or more
      segment ends meet.
    - ``provenance``: fill ``segments`` and ``reversed`` of the result.

    The joining runs without the GIL. Raises TypeError for a wrong dtype or
    option type, ValueError for a wrong shape, non-finite x or y, offsets that
    decrease or run past ``coords``, or option values out of range.
    """
    options = _options(decimals, tolerance, directed, split_at_junctions, provenance)
    groups_array = _groups_array(groups)
    if isinstance(lines, tuple):
        if len(lines) != 2:
            raise ValueError("ragged lines must be a pair (coords, offsets)")
        coords, offsets = lines
        if isinstance(offsets, tuple):
            # MultiLineStrings: the first offsets are those of the line strings.
            offsets = offsets[0]
        coords = _real_array("coords", coords)
        if coords.ndim != 2 or coords.shape[1] not in (2, 3):
            raise ValueError(f"coords must have shape (m, 2) or (m, 3), not {coords.shape}")
        offsets = np.ascontiguousarray(_integer_array("offsets", offsets), dtype=np.int64)
        parts = _core.join_ragged(coords, offsets, groups=groups_array, **options)
    else:
        segments = _real_array("lines", lines)
        if segments.ndim != 3 or segments.shape[1] != 2 or segments.shape[2] not in (2, 3):
            raise ValueError(
                f"lines must have shape (n, 2, 2) or (n, 2, 3), not {segments.shape}"
            )
        parts = _core.join_segments(segments, groups=groups_array, **options)
    return JoinResult(*parts)
