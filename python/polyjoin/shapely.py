"""Joining for Shapely geometries (Shapely 1.8 and 2)."""

from __future__ import annotations

import numpy as np
import shapely
import shapely.geometry

from . import join as _join

__all__ = ["line_merge"]

# Shapely 2 reads and builds whole arrays of geometries at once; Shapely 1.8
# goes geometry by geometry.
_VECTORISED = hasattr(shapely, "get_coordinates")


def _parts(geoms):
    """The line strings of `geoms` and, per line string, its geometry's position."""
    if isinstance(geoms, shapely.geometry.base.BaseGeometry):
        geoms = [geoms]
    lines, owners = [], []
    for position, geom in enumerate(geoms):
        if isinstance(geom, shapely.geometry.LineString):
            lines.append(geom)
            owners.append(position)
        elif isinstance(geom, shapely.geometry.MultiLineString):
            parts = list(geom.geoms)
            lines.extend(parts)
            owners.extend([position] * len(parts))
        else:
            kind = "None" if geom is None else type(geom).__name__
            raise TypeError(f"geometry {position} is a {kind}: only LineStrings and "
                            "MultiLineStrings join")
    return lines, np.asarray(owners, dtype=np.int64)


def ragged(geoms):
    """Line strings as (coords, offsets, owners): their vertices, the offsets
    of each line string into them, and the position in `geoms` of the geometry
    each line string came from. Coordinates are 3-D when any line has Z (a 2-D
    one then has NaN Z)."""
    lines, owners = _parts(geoms)
    has_z = any(line.has_z for line in lines)
    dimensions = 3 if has_z else 2
    if _VECTORISED and lines:
        array = np.asarray(lines, dtype=object)
        coords = shapely.get_coordinates(array, include_z=has_z)
        counts = shapely.get_num_coordinates(array)
    else:
        pieces = []
        for line in lines:
            piece = np.asarray(line.coords, dtype=np.float64)
            if piece.size == 0:
                piece = piece.reshape(0, dimensions)
            if piece.shape[1] < dimensions:
                piece = np.column_stack([piece, np.full(len(piece), np.nan)])
            pieces.append(piece)
        coords = np.concatenate(pieces) if pieces else np.zeros((0, dimensions))
        counts = np.array([len(piece) for piece in pieces], dtype=np.int64)
    offsets = np.zeros(len(lines) + 1, dtype=np.int64)
    np.cumsum(counts, out=offsets[1:])
    return coords, offsets, owners


def line_strings(result):
    """The polylines of a join result as a list of LineStrings."""
    if _VECTORISED and len(result):
        indices = np.repeat(np.arange(len(result)), np.diff(result.offsets))
        return list(shapely.linestrings(result.coords, indices=indices))
    return [shapely.geometry.LineString(result.line(i)) for i in range(len(result))]


def line_merge(geoms, *, decimals=None, tolerance=None, directed=False,
               split_at_junctions=False):
    """Joins the segments of LineStrings and MultiLineStrings into LineStrings.

    `geoms` is one geometry or an iterable of them; every two consecutive
    vertices of a line string are a segment. The options are those of
    `polyjoin.join`. Returns a list of LineStrings in the order of
    `polyjoin.join`, with Z when any input line has it.
    """
    coords, offsets, _ = ragged(geoms)
    result = _join((coords, offsets), decimals=decimals, tolerance=tolerance,
                   directed=directed, split_at_junctions=split_at_junctions)
    return line_strings(result)
