"""Polygon building for numpy arrays: the faces the segments enclose."""

from __future__ import annotations

from typing import Any, List, Optional

import numpy as np
import numpy.typing as npt

from . import _core

__all__ = ["Polygons", "polygonize"]


class Polygons:
    """Polygons as ragged arrays: polygon ``p`` has the rings
    ``polygon_offsets[p]:polygon_offsets[p + 1]`` (its shell, then its holes),
    ring ``r`` the vertices ``coords[ring_offsets[r]:ring_offsets[r + 1]]``,
    each ring closed (its first vertex repeated at its end), shells
    counter-clockwise and holes clockwise. ``groups`` is each polygon's group
    (None without groups). With ``keep_lines``, ``line_coords`` and
    ``line_offsets`` are the edges that bound no face joined into lines (in
    ``line_groups``); ``holes``, ``dangles`` and ``cut_edges`` count as the
    tool's ``--stats`` does."""

    def __init__(self, arrays: dict) -> None:
        self.coords: np.ndarray = arrays["coords"]
        self.ring_offsets: np.ndarray = arrays["ring_offsets"]
        self.polygon_offsets: np.ndarray = arrays["polygon_offsets"]
        self.groups: Optional[np.ndarray] = arrays["groups"]
        self.line_coords: np.ndarray = arrays["line_coords"]
        self.line_offsets: np.ndarray = arrays["line_offsets"]
        self.line_groups: Optional[np.ndarray] = arrays["line_groups"]
        self.holes: int = arrays["holes"]
        self.dangles: int = arrays["dangles"]
        self.cut_edges: int = arrays["cut_edges"]

    def __len__(self) -> int:
        return len(self.polygon_offsets) - 1

    def rings(self, p: int) -> List[np.ndarray]:
        """The rings of polygon ``p``, its shell first, each an (n, d) array."""
        first, last = self.polygon_offsets[p], self.polygon_offsets[p + 1]
        return [self.coords[self.ring_offsets[r]:self.ring_offsets[r + 1]]
                for r in range(first, last)]

    def lines(self) -> List[np.ndarray]:
        """The lines left over (``keep_lines``), each an (n, d) array."""
        return [self.line_coords[self.line_offsets[i]:self.line_offsets[i + 1]]
                for i in range(len(self.line_offsets) - 1)]


def polygonize(segments: Any, groups: Optional[npt.ArrayLike] = None, **options: Any) -> Polygons:
    """Builds the polygons of the faces that `segments` enclose.

    `segments` is an array of shape (n, 2, 2) or (n, 2, 3), or (n, 4) as
    x0, y0, x1, y1, or a pair (coords, offsets) of ragged line strings whose
    consecutive vertices are the segments. `groups` gives one integer per
    segment (per line string for the ragged pair): each group is made into
    polygons on its own. The options are the tool's, by their names:
    `node` (True or "ends", or "crossings": split segments where others end
    on them, or cross them, first), `keep_lines`, `decimals`, `tolerance`.
    The segments must meet at their ends unless `node` splits them there.
    """
    if isinstance(segments, tuple):
        coords, offsets = segments
        coords = np.ascontiguousarray(coords, dtype=np.float64)
        offsets = np.ascontiguousarray(offsets, dtype=np.int64)
    else:
        array = np.asarray(segments, dtype=np.float64)
        if array.ndim == 2 and array.shape[1] == 4:
            array = array.reshape(-1, 2, 2)
        if array.ndim != 3 or array.shape[1] != 2 or array.shape[2] not in (2, 3):
            raise ValueError(f"segments must have shape (n, 2, 2), (n, 2, 3) or (n, 4), not "
                             f"{np.shape(segments)}")
        coords = np.ascontiguousarray(array.reshape(-1, array.shape[2]))
        offsets = np.arange(0, 2 * len(array) + 1, 2, dtype=np.int64)
    line_groups = None
    if groups is not None:
        line_groups = np.asarray(groups)
        if line_groups.size and (line_groups.min() < 0 or line_groups.max() >= 2**32):
            raise ValueError("groups must be integers from 0 to 2**32 - 1")
        line_groups = np.ascontiguousarray(line_groups, dtype=np.uint32)
    return Polygons(_core.polygonize(coords, offsets, groups=line_groups, **options))
