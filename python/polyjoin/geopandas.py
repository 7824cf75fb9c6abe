"""Joining and polygon building for GeoDataFrames, and GIS files straight to
GeoPandas.

``join`` joins a GeoDataFrame's geometries as the tool joins a file: the
rows become a dataset (the one the tool's readers make), grouped, joined
and given their first rows by the one join, so that ``by``, ``keep`` and
``collect`` follow the tool's rules to the letter. ``read_file`` and
``join_file`` read any file the tool reads with the tool's own readers
(GDAL's formats through its GDAL reader) and build the GeoDataFrame in bulk.
"""

from __future__ import annotations

import re
from typing import Any, Hashable, List, Optional, Sequence, Tuple, Union

import geopandas
import numpy as np
import pandas
from geopandas.array import GeometryArray

from . import _core
from . import read as _read
from .errors import InputError
from .polygons import polygonize as _polygonize
from .shapely import geometries, polygon_list, ragged

__all__ = ["join", "join_file", "polygonize", "read_file"]

Result = Union[geopandas.GeoDataFrame, geopandas.GeoSeries]


def _columns_of(by: Optional[Union[Hashable, Sequence[Hashable]]]) -> List[Hashable]:
    # One label, or a list of them: any hashable is one label (0, a tuple
    # naming a MultiIndex column), as pandas takes it.
    return [] if by is None else [by] if isinstance(by, Hashable) else list(by)


# What pandas says of an object column whose values a field holds as they are.
_PLAIN_VALUES = {"string", "bytes", "integer", "floating", "mixed-integer-float", "boolean",
                 "empty"}


def _field(name: str, series: pandas.Series) -> Tuple[tuple, Any]:
    """A column as a field of the dataset, ``(field, values)``: numbers and
    booleans as numpy arrays (read in one pass), other values as they are
    (texts, bytes, numbers; missing ones None). A column of values a field
    cannot hold (dates, tuples, any object) goes as its codes, equal values
    one code and missing ones NULL, which groups the same."""
    values = series.to_numpy()
    kind = values.dtype.kind
    if kind == "b":
        return (name, "integer", "boolean"), values
    if kind == "i" or (kind == "u" and values.dtype.itemsize < 8):
        return (name, "integer64"), values
    if kind == "f":
        return (name, "real"), values
    if kind == "O" or isinstance(series.dtype, (pandas.CategoricalDtype, pandas.StringDtype)) \
            or pandas.api.types.is_extension_array_dtype(series.dtype):
        plain = series.to_numpy(dtype=object, na_value=None)
        if pandas.api.types.infer_dtype(plain, skipna=True) in _PLAIN_VALUES:
            return (name, "string"), plain.tolist()
    codes, _ = pandas.factorize(series, sort=False)
    return (name, "integer64"), np.where(codes < 0, np.nan, codes)


# What pandas says of values of one kind: texts alone, or bytes alone.
_ONE_KIND = {"string", "bytes", "empty"}


def _codes(series: pandas.Series) -> Optional[np.ndarray]:
    """pandas' codes of a column whose values are of one kind (numbers,
    booleans, texts or bytes), missing ones -1; None for any other column.
    On values of one kind pandas' equality is the group rule's (NaN, None
    and NA missing, -0.0 equal to 0.0, the empty string a value), so the
    codes group the rows exactly as the values would, at a fraction of the
    cost of handing every value to the dataset: the values of mixed kinds,
    where the rule keeps 1 and 1.0 apart and pandas does not, go to it."""
    dtype = series.dtype
    if isinstance(dtype, pandas.CategoricalDtype):
        dtype = dtype.categories.dtype
    if getattr(dtype, "kind", "O") not in "biufO" and not isinstance(dtype, pandas.StringDtype):
        return None
    if getattr(dtype, "kind", "O") == "O" or isinstance(dtype, pandas.StringDtype):
        values = series.astype(object).to_numpy() if isinstance(
            series.dtype, pandas.CategoricalDtype) else series.to_numpy(dtype=object)
        if pandas.api.types.infer_dtype(values, skipna=True) not in _ONE_KIND:
            return None
    codes, _ = pandas.factorize(series, sort=False)
    return codes


def _row_groups(gdf: geopandas.GeoDataFrame, columns: List[Hashable]) -> Optional[np.ndarray]:
    """One group per row by the group rule over ``columns`` of values of one
    kind each (see ``_codes``), numbered by the rule's own numbering of equal
    code tuples; None where a column is of mixed kinds."""
    codes = []
    for column in columns:
        code = _codes(gdf[column])
        if code is None:
            return None
        code = code.astype(np.int64)
        code[code < 0] = code.max() + 1 if len(code) else 0  # missing: a code of its own
        codes.append(code)
    return _core.groups_of_codes(np.stack(codes, axis=1))


def _factorized_groups(gdf: geopandas.GeoDataFrame, columns: List[Hashable]) -> np.ndarray:
    """One group per row by the rule's numbering of pandas' codes of every
    column, values of mixed kinds included (1 and 1.0 then one code), for
    the polygon building of arrays, which takes groups alone."""
    groups = _row_groups(gdf, columns)
    if groups is not None:
        return groups
    codes = []
    for column in columns:
        code, _ = pandas.factorize(gdf[column], sort=False)
        code = code.astype(np.int64)
        code[code < 0] = code.max() + 1 if len(code) else 0  # missing: a code of its own
        codes.append(code)
    return _core.groups_of_codes(np.stack(codes, axis=1))


def _named_by_row(error: InputError, gdf: geopandas.GeoDataFrame,
                  owners: np.ndarray) -> InputError:
    """The error of a bad vertex named by the row label of its geometry
    rather than by the position of its part among all the parts."""
    found = re.match(r"line string (\d+): (.*)", str(error), re.S)
    if not found:
        return error
    row = int(owners[int(found.group(1))])
    return InputError(f"row {gdf.index[row]!r}: {found.group(2)}")


def _check_finite(parts: _core.LineStrings, gdf: geopandas.GeoDataFrame) -> None:
    """InputError naming the row of the first vertex with a non-finite x or y."""
    coords = parts.coords
    bad = ~np.isfinite(coords[:, :2]).all(axis=1)
    if not bad.any():
        return
    vertex = int(np.argmax(bad))
    line = int(np.searchsorted(parts.offsets, vertex, side="right")) - 1
    row = int(parts.owners[line])
    raise InputError(f"row {gdf.index[row]!r}: vertex {vertex - int(parts.offsets[line])} "
                     "has a non-finite x or y")


class _Polylines:
    """A JoinedDataset's arrays, each taken once: every reading of one copies it."""

    def __init__(self, joined: Any, collect: bool) -> None:
        self.coords, self.offsets, self.sources = joined.coords, joined.offsets, joined.sources
        self.collections = joined.collections if collect else None
        self.segments = joined.segments
        self.closed = None if collect else joined.closed
        self.count = len(joined)


def _geometry_of(lines: _Polylines) -> np.ndarray:
    """The polylines as geometries: LineStrings, or with collect one
    MultiLineString per group, as the tool writes them."""
    return geometries(lines.coords, lines.offsets, lines.collections,
                      multi=lines.collections is not None)


def _first_rows(joined: _Polylines, segment_rows: np.ndarray, keep: bool,
                collect: bool) -> np.ndarray:
    """The row whose values each output row carries: the group values are
    those of any segment of a polyline; with keep, its earliest segment's row,
    the tool's first feature. A collection's earliest segment is the least
    source of its vertices, since every segment touching them is its group's."""
    offsets, sources = joined.offsets, joined.sources
    count = joined.count
    if collect:
        starts = offsets[joined.collections[:-1]]
        if not len(starts):
            return np.empty(0, dtype=np.int64)
        return segment_rows[np.minimum.reduceat(sources, starts) // 2]
    if not count:
        return np.empty(0, dtype=np.int64)
    if keep:
        # Every segment's row is in the input's order, so the polyline's
        # earliest segment is its first row.
        starts = offsets[:-1] - np.arange(count)
        return segment_rows[np.minimum.reduceat(joined.segments, starts)]
    return segment_rows[sources[offsets[:-1]] // 2]


def join(
    gdf: geopandas.GeoDataFrame,
    by: Optional[Union[Hashable, Sequence[Hashable]]] = None,
    *,
    decimals: Optional[int] = None,
    tolerance: Optional[float] = None,
    directed: bool = False,
    split_at_junctions: bool = False,
    keep: Optional[str] = None,
    collect: bool = False,
    as_series: bool = False,
) -> Result:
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
    ``--keep first``. With ``collect=True`` each group is one row whose
    geometry is a MultiLineString of its polylines (in their order), with
    no closed flag, as the tool's ``--collect``. With ``as_series=True``
    the result is the GeoSeries of the geometries alone.
    """
    columns = _columns_of(by)
    missing = [column for column in columns if column not in gdf.columns]
    if missing:
        raise KeyError(f"by names columns that gdf lacks: {missing}")
    geometry_name = gdf.geometry.name
    # As an object array of Shapely geometries: iterating the GeometryArray
    # itself would box every item.
    parts = ragged(np.asarray(gdf.geometry.values))
    others = [c for c in gdf.columns if c not in columns and c != geometry_name] \
        if keep is not None else []
    fields, values = [], []
    row_groups = _row_groups(gdf, columns) if columns else None
    if columns and row_groups is None:
        for column in columns:
            field, value = _field(str(column), gdf[column])
            fields.append(field)
            values.append(value)
    # The kept columns are taken from the frame itself, with their dtypes;
    # in the dataset they are fields without values, so that the tool's own
    # field names give way to theirs too.
    empty = np.full(len(gdf), np.nan)
    fields += [(str(c), "integer64") for c in others]
    values += [empty] * len(others)
    try:
        dataset = _core.dataset(parts.coords, offsets=parts.offsets, feature=parts.owners,
                                feature_ids=np.arange(len(gdf), dtype=np.int64), fields=fields,
                                columns=values, name="gdf")
    except InputError:
        # A non-finite x or y, named here by its row, as the frame knows it.
        _check_finite(parts, gdf)
        raise
    names = [str(c) for c in columns + others]
    # Grouped by the group rule (over the codes of the rows, or over the
    # fields), then joined with those groups: the same join as with
    # group_by, without attributes per polyline that the frame takes from its
    # own columns.
    segment_rows = np.repeat(parts.owners, np.maximum(np.diff(parts.offsets) - 1, 0))
    if row_groups is not None:
        groups = np.ascontiguousarray(row_groups[segment_rows])
    else:
        groups = dataset.groups_of(names[:len(columns)]) if columns else None
    joined = _core.run_join(dataset, decimals=decimals, tolerance=tolerance, directed=directed,
                            split_at_junctions=split_at_junctions,
                            provenance=keep is not None and not collect, groups=groups,
                            keep=keep, collect=collect)
    closed_name = _core.tool_field_names(names)["closed"]
    joined = _Polylines(joined, collect)
    geometry = GeometryArray(_geometry_of(joined), crs=gdf.crs)
    if as_series:
        return geopandas.GeoSeries(geometry, crs=gdf.crs, name=geometry_name)
    first_rows = _first_rows(joined, segment_rows, keep is not None, collect)
    frame = pandas.DataFrame({column: gdf[column].take(first_rows).reset_index(drop=True)
                              for column in columns + others})
    if not collect:
        frame[closed_name] = joined.closed
    frame[geometry_name] = geometry
    return geopandas.GeoDataFrame(frame, geometry=geometry_name, crs=gdf.crs)


def _frame_of_dataset(dataset: Any, geometry: np.ndarray) -> geopandas.GeoDataFrame:
    columns = {}
    for name, type_, _ in dataset.fields:
        columns[name] = dataset.column_array(name)
    frame = pandas.DataFrame(columns)
    frame["geometry"] = GeometryArray(geometry, crs=dataset.crs)
    return geopandas.GeoDataFrame(frame, geometry="geometry", crs=dataset.crs)


def read_file(path: Any, format: Optional[str] = None, *, layers: Optional[Sequence[str]] = None,
              encoding: Optional[str] = None, strict: bool = False) -> geopandas.GeoDataFrame:
    """A file of any format the tool reads as a GeoDataFrame, built in bulk:
    one row per feature with the file's fields as columns (integers without
    NULL as int64, with NULL and reals as float64 with NaN, booleans as
    bool, other types as their values: texts, and dates and times as ISO
    8601 text; NULL as None), the geometry (a LineString, or a
    MultiLineString for a feature of several lines) and the CRS. The reading
    is ``polyjoin.read``'s, with its options and warnings: features without
    lines (points, areas, no geometry) are left out, as the tool leaves them
    out. A feature's lines are its segments as read, a new line wherever one
    does not start where the one before ended."""
    dataset = _read(path, format, layers=layers, encoding=encoding, strict=strict)
    coords, offsets, parts = dataset.feature_lines()
    return _frame_of_dataset(dataset, geometries(coords, offsets, parts))


def join_file(
    path: Any,
    by: Optional[Union[str, Sequence[str]]] = None,
    *,
    format: Optional[str] = None,
    layers: Optional[Sequence[str]] = None,
    encoding: Optional[str] = None,
    strict: bool = False,
    decimals: Optional[int] = None,
    tolerance: Optional[float] = None,
    directed: bool = False,
    split_at_junctions: bool = False,
    keep: Optional[str] = None,
    collect: bool = False,
    as_series: bool = False,
) -> Result:
    """Reads a file as ``read_file`` does and joins it as the tool joins it,
    in one step and without a GeoDataFrame of the input: ``by`` names the
    file's fields to group by (the tool's ``--group-by``), and the result is
    that of ``join`` on the same rows: the ``by`` fields (and with ``keep``
    the others), the closed flag (not with ``collect``) and the geometry, in
    the file's CRS, or with ``as_series`` the geometries alone."""
    dataset = _read(path, format, layers=layers, encoding=encoding, strict=strict)
    joined = _core.run_join(dataset, decimals=decimals, tolerance=tolerance, directed=directed,
                            split_at_junctions=split_at_junctions,
                            group_by=_columns_of(by) or None, keep=keep, collect=collect)
    geometry = GeometryArray(_geometry_of(_Polylines(joined, collect)), crs=joined.crs)
    if as_series:
        return geopandas.GeoSeries(geometry, crs=joined.crs, name="geometry")
    names = [field[0] for field in joined.fields]
    rows = joined.rows
    if collect:
        # A collection carries the attributes of its first line.
        rows = [rows[line] for line in joined.collections[:-1].tolist()]
    frame = pandas.DataFrame({name: [row[i] for row in rows] for i, name in enumerate(names)})
    if not collect:
        frame[joined.tool_field_names["closed"]] = np.asarray(joined.closed)
    frame["geometry"] = geometry
    return geopandas.GeoDataFrame(frame, geometry="geometry", crs=joined.crs)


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
    row_groups = _factorized_groups(gdf, columns) if columns else None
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
