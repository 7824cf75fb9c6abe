"""Joining for GeoDataFrames."""

from __future__ import annotations

import geopandas
import numpy as np
import pandas

from . import join as _join
from .shapely import line_strings, ragged

__all__ = ["join"]


def join(gdf, by=None, *, decimals=None, tolerance=None, directed=False,
         split_at_junctions=False):
    """Joins the line segments of a GeoDataFrame's geometries into LineStrings.

    Every two consecutive vertices of a LineString or MultiLineString part are
    a segment. With `by` (a column name or a list of them), segments join only
    within rows of equal values in those columns, missing values equal to each
    other. The options are those of `polyjoin.join`.

    Returns a GeoDataFrame with one row per polyline, in the order of
    `polyjoin.join`: the `by` columns, `closed` and the geometry, in the CRS
    of `gdf`.
    """
    columns = [] if by is None else [by] if isinstance(by, str) else list(by)
    missing = [column for column in columns if column not in gdf.columns]
    if missing:
        raise KeyError(f"by names columns that gdf lacks: {missing}")
    coords, offsets, owners = ragged(gdf.geometry.values)
    segments_per_line = np.maximum(np.diff(offsets) - 1, 0)
    segment_rows = np.repeat(owners, segments_per_line)
    groups = None
    if columns:
        row_groups = gdf.groupby(columns, dropna=False, sort=False).ngroup().to_numpy()
        groups = row_groups[segment_rows]
    result = _join((coords, offsets), groups=groups, decimals=decimals, tolerance=tolerance,
                   directed=directed, split_at_junctions=split_at_junctions)
    # Every vertex of a polyline lies in its group, so its first vertex's
    # segment names the row whose `by` values it carries.
    first_rows = segment_rows[result.sources[result.offsets[:-1]] // 2]
    frame = pandas.DataFrame({column: gdf[column].to_numpy()[first_rows] for column in columns})
    frame["closed"] = result.closed
    return geopandas.GeoDataFrame(frame, geometry=line_strings(result), crs=gdf.crs)
