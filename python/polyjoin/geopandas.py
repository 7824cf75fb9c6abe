"""Joining for GeoDataFrames."""

from __future__ import annotations

import re
from typing import Hashable, List, Optional, Sequence, Union

import geopandas
import numpy as np
import pandas
from geopandas.array import GeometryArray

from . import _core
from . import join as _join
from .errors import InputError
from .polygons import polygonize as _polygonize
from .shapely import line_strings, polygon_list, ragged

__all__ = ["join", "polygonize"]


def _row_groups(gdf: geopandas.GeoDataFrame, columns: List[Hashable]) -> np.ndarray:
    """One group per row: rows of equal values in ``columns`` share it, missing
    values (None, NaN, NA, a Categorical's missing category) equal to each
    other. Factorised column by column, so that every dtype keeps its own
    notion of equal and of missing."""
    codes = []
    for column in columns:
        code, _ = pandas.factorize(gdf[column], sort=False)
        code = code.astype(np.int64)
        code[code < 0] = code.max() + 1 if len(code) else 0  # missing: a code of its own
        codes.append(code)
    # Equal tuples of codes, one group: the tool's rule for --group-by.
    return _core.groups_of_codes(np.stack(codes, axis=1)).astype(np.int64)


def _named_by_row(error: InputError, gdf: geopandas.GeoDataFrame,
                  owners: np.ndarray) -> InputError:
    """The error of a bad vertex named by the row label of its geometry
    rather than by the position of its part among all the parts."""
    found = re.match(r"line string (\d+): (.*)", str(error), re.S)
    if not found:
        return error
    row = int(owners[int(found.group(1))])
    return InputError(f"row {gdf.index[row]!r}: {found.group(2)}")


def _ascii_lower(name: Hashable) -> str:
    return "".join(c.lower() if c.isascii() else c for c in str(name))


def _flag_name(columns: Sequence[Hashable]) -> str:
    """``closed``, or ``closed_`` (and so on) while a ``by`` column has that
    name, ASCII case aside: the rule by which the tool's own field names give
    way to the input's."""
    taken = {_ascii_lower(column) for column in columns}
    name = "closed"
    while name in taken:
        name += "_"
    return name


def join(
    gdf: geopandas.GeoDataFrame,
    by: Optional[Union[Hashable, Sequence[Hashable]]] = None,
    *,
    decimals: Optional[int] = None,
    tolerance: Optional[float] = None,
    directed: bool = False,
    split_at_junctions: bool = False,
    keep: Optional[str] = None,
) -> geopandas.GeoDataFrame:
    """Joins the line segments of a GeoDataFrame's geometries into LineStrings.

    Every two consecutive vertices of a LineString or MultiLineString part
    (also inside GeometryCollections) are a segment; missing geometries are
    skipped. With `by` (a column name or a list of them), segments join only
    within rows of equal values in those columns, missing values equal to
    each other (NULL, None, NaN and NA alike; -0.0 equal to 0.0; the empty string apart
    from missing), the group rule of the tool. Any hashable is one column label (0, a
    tuple); a list names several. The options are those of `polyjoin.join`.

    Returns a GeoDataFrame with one row per polyline, in the order of
    `polyjoin.join`: the `by` columns (with their dtypes), the closed flag
    (named `closed`, or `closed_` when a `by` column has that name, ASCII
    case aside, as the tool's own field names give way) and the
    geometry, in the CRS of `gdf` and under the name of its geometry
    column. With ``keep="first"`` each polyline also has the other columns
    of its first row (the row of its earliest segment), as the tool's
    ``--keep first``.
    """
    # The one check of the join's options, keep's included.
    _core.check_options(keep=keep, decimals=decimals, tolerance=tolerance, directed=directed,
                        split_at_junctions=split_at_junctions)
    # One label, or a list of them: any hashable is one label (0, a tuple
    # naming a MultiIndex column), as pandas takes it.
    columns = [] if by is None else [by] if isinstance(by, Hashable) else list(by)
    missing = [column for column in columns if column not in gdf.columns]
    if missing:
        raise KeyError(f"by names columns that gdf lacks: {missing}")
    # As an object array of Shapely geometries: iterating the GeometryArray
    # itself would box every item.
    parts = ragged(np.asarray(gdf.geometry.values))
    segments_per_line = np.maximum(np.diff(parts.offsets) - 1, 0)
    segment_rows = np.repeat(parts.owners, segments_per_line)
    groups = _row_groups(gdf, columns)[segment_rows] if columns else None
    try:
        result = _join((parts.coords, parts.offsets), groups=groups, decimals=decimals,
                       tolerance=tolerance, directed=directed,
                       split_at_junctions=split_at_junctions, provenance=keep is not None)
    except InputError as error:
        raise _named_by_row(error, gdf, parts.owners) from None
    # Every vertex of a polyline lies in its group, so its first vertex's
    # segment names the row whose `by` values it carries.
    first_rows = segment_rows[result.sources[result.offsets[:-1]] // 2]
    geometry_name = gdf.geometry.name
    kept = list(columns)
    if keep is not None:
        # Every segment's row is in the input's order, so the polyline's
        # earliest segment is its first row.
        count = len(result)
        starts = result.offsets[:-1] - np.arange(count)
        first_rows = segment_rows[np.minimum.reduceat(result.segments, starts)] if count else \
            first_rows
        kept += [c for c in gdf.columns if c not in columns and c != geometry_name]
    frame = pandas.DataFrame({column: gdf[column].take(first_rows).reset_index(drop=True)
                              for column in kept})
    frame[_flag_name(kept)] = result.closed
    # A GeometryArray over the LineStrings as they are: a plain list would be
    # converted geometry by geometry, each asked for its coordinates.
    lines = line_strings(result)
    geometry = GeometryArray(np.fromiter(lines, dtype=object, count=len(lines)), crs=gdf.crs)
    frame[geometry_name] = geometry
    return geopandas.GeoDataFrame(frame, geometry=geometry_name, crs=gdf.crs)


def polygonize(
    gdf: geopandas.GeoDataFrame,
    by: Optional[Union[Hashable, Sequence[Hashable]]] = None,
    *,
    node: Union[bool, str, None] = None,
    decimals: Optional[int] = None,
    tolerance: Optional[float] = None,
) -> geopandas.GeoDataFrame:
    """The faces that the line segments of a GeoDataFrame's geometries
    enclose, as Polygons with their holes.

    Segments and `by` are those of `join`: with `by`, the rows of each group
    of equal values are made into polygons on their own, and each polygon
    carries its group's `by` values. `node` (True or "ends", or "crossings")
    splits segments where others end on them (or cross them) first.

    Returns a GeoDataFrame with one row per polygon, in the order of
    `polyjoin.polygonize`: the `by` columns and the geometry, in the CRS of
    `gdf` and under the name of its geometry column."""
    columns = [] if by is None else [by] if isinstance(by, Hashable) else list(by)
    missing = [column for column in columns if column not in gdf.columns]
    if missing:
        raise KeyError(f"by names columns that gdf lacks: {missing}")
    parts = ragged(np.asarray(gdf.geometry.values))
    row_groups = _row_groups(gdf, columns) if columns else None
    groups = row_groups[parts.owners] if columns else None
    try:
        result = _polygonize((parts.coords, parts.offsets), groups=groups, node=node,
                             decimals=decimals, tolerance=tolerance)
    except InputError as error:
        raise _named_by_row(error, gdf, parts.owners) from None
    frame = pandas.DataFrame()
    if columns:
        # A group's first row holds its values.
        first_row = {}
        for row, group in enumerate(row_groups.tolist()):
            first_row.setdefault(group, row)
        rows = [first_row[group] for group in result.groups.tolist()]
        frame = pandas.DataFrame({column: gdf[column].take(rows).reset_index(drop=True)
                                  for column in columns})
    polygons = polygon_list(result)
    geometry_name = gdf.geometry.name
    frame[geometry_name] = GeometryArray(np.fromiter(polygons, dtype=object, count=len(polygons)),
                                         crs=gdf.crs)
    return geopandas.GeoDataFrame(frame, geometry=geometry_name, crs=gdf.crs)
