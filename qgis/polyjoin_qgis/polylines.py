"""The output features of a join: one per polyline, or with collect one per
group, each with its WKB and its values.

Every writer but the module's own takes them from here, so that a memory
layer, a GeoPackage written through GDAL and any other sink get the same
fields in the same order: the group fields, then with keep the others, then
the provenance fields (the ids of the features and the segments' positions,
as comma-separated text, as the tool writes them to a GeoPackage), then the
closed field.
"""

from __future__ import annotations

import struct

import numpy as np

_MULTI_LINE_STRING = 5


class OutputFeatures:
    """``fields``: (name, model type, subtype) per output field; ``rows``:
    per output feature its values, as the model gives them (None for NULL);
    ``records``: per output feature its ISO WKB; ``has_z``, ``has_m`` and
    ``multi`` (MultiLineStrings, one per group, rather than LineStrings;
    MultiPolygons rather than Polygons where ``polygons``)."""

    def __init__(self, fields, rows, records, has_z, has_m, multi, polygons=False):
        self.fields, self.rows, self.records = fields, rows, records
        self.has_z, self.has_m, self.multi, self.polygons = has_z, has_m, multi, polygons

    def __len__(self):
        return len(self.records)


def vertex_array(result, has_z, has_m):
    """The vertices of ``result`` as an (n, 2 + has_z + has_m) array, each
    with the Z and M of the input end the join chose for its point (NaN
    where the layer has the dimension and that end had none)."""
    width = 2 + has_z + has_m
    joined = result.coords
    coords = np.empty((len(joined), width), dtype=np.float64)
    coords[:, :2] = joined[:, :2]
    if has_z:
        coords[:, 2] = joined[:, 2] if joined.shape[1] == 3 else np.nan
    if has_m:
        m = result.m
        coords[:, width - 1] = np.nan if m is None else m
    return coords


def line_records(result, has_z, has_m):
    """The polylines of ``result`` as ISO WKB LineStrings, each vertex with
    the Z and M of the input end the join chose for its point (NaN where the
    layer has the dimension and that end had none)."""
    from polyjoin import _core  # the module is there once a join has run

    coords = vertex_array(result, has_z, has_m)
    return _core.wkb_line_strings(coords, result.offsets, has_z=bool(has_z), has_m=bool(has_m))


def multi_record(parts, has_z, has_m, kind=_MULTI_LINE_STRING):
    """The ISO WKB of a multi-part geometry of ``kind`` (a MultiLineString,
    or 6, a MultiPolygon) of the parts' records."""
    kind += 1000 * (has_z + 2 * has_m)
    return struct.pack("<BII", 1, kind, len(parts)) + b"".join(parts)


def output_rows(result, provenance, closed_field):
    """The output fields, and each polyline's values, of a JoinedDataset."""
    fields = [tuple(f) for f in result.fields]
    rows = result.rows
    if len(rows) != len(result):  # no fields: none at all
        rows = [[] for _ in range(len(result))]
    names = result.tool_field_names
    if provenance:
        fields += [(names["fids"], "string", None), (names["segments"], "string", None)]
        segments, ends = result.segments.tolist(), result.offsets.tolist()
        for i, fids in enumerate(result.fids):
            # A polyline of k vertices has k - 1 segments.
            items = segments[ends[i] - i:ends[i + 1] - i - 1]
            rows[i] += [",".join(map(str, fids)), ",".join(map(str, items))]
    if closed_field:
        fields.append((names["closed"], "integer", "boolean"))
        for row, closed in zip(rows, result.closed.tolist()):
            row.append(closed)
    return fields, rows


def output_features(result, provenance, closed_field, has_z, has_m):
    """The output features of a JoinedDataset ``result``."""
    fields, rows = output_rows(result, provenance, closed_field)
    records = line_records(result, has_z, has_m)
    collections = result.collections
    if collections is None:
        return OutputFeatures(fields, rows, records, has_z, has_m, multi=False)
    # A group's feature has the values of its first polyline.
    starts = collections.tolist()
    return OutputFeatures(
        fields, [rows[a] for a in starts[:-1]],
        [multi_record(records[a:b], has_z, has_m) for a, b in zip(starts, starts[1:])],
        has_z, has_m, multi=True)


SHAPEFILE_TEXT_LIMIT = 254


def check_text_widths(fields, rows, limit):
    """Raises ValueError for a polyline's text value of more than ``limit``
    bytes in UTF-8."""
    for line, row in enumerate(rows):
        for index, value in enumerate(row):
            if isinstance(value, str) and len(value) * 4 > limit:  # cheap bound first
                size = len(value.encode("utf-8"))
                if size > limit:
                    raise ValueError(
                        f"Field {fields[index][0]} of polyline {line} needs {size} bytes; "
                        f"a Shapefile holds {limit} (write a GeoPackage instead)")
