"""The output features of polygon building: a polygon layer's and, where
the lines that bound no face are kept, a line layer's beside it.

The module gives the polygons as the tool writes them: each polygon's rings
(its shell, then its holes, each closed) among the result's lines, the
lines left over after them, one row of values per item (a polygon or a
line) and with collect the items of each group together. A QGIS layer
holds one kind of geometry, so the two kinds go to two outputs here where
the tool puts them in one layer; either way each keeps its values and its
order.
"""

from __future__ import annotations

import struct

from .polylines import OutputFeatures, line_records, multi_record, vertex_array

_POLYGON, _MULTI_POLYGON = 3, 6


def _polygon_records(result, coords, has_z, has_m):
    """Per polygon its ISO WKB Polygon, from its rings' vertices in ``coords``."""
    kind = _POLYGON + 1000 * (has_z + 2 * has_m)
    ends = result.offsets.tolist()
    rings = result.polygon_offsets.tolist()
    records = []
    for p in range(len(rings) - 1):
        parts = [struct.pack("<BII", 1, kind, rings[p + 1] - rings[p])]
        for r in range(rings[p], rings[p + 1]):
            parts.append(struct.pack("<I", ends[r + 1] - ends[r]))
            parts.append(coords[ends[r]:ends[r + 1]].tobytes())
        records.append(b"".join(parts))
    return records


def face_features(result, has_z, has_m):
    """The polygons of a JoinedDataset made with polygons, and the lines
    left over (none where none were kept), as two OutputFeatures."""
    fields = [tuple(f) for f in result.fields]
    polygon_count = len(result.polygon_offsets) - 1
    rings = int(result.polygon_offsets[-1])
    line_count = len(result) - rings
    items = polygon_count + line_count
    rows = result.rows
    if len(rows) != items:  # no fields: none at all
        rows = [[] for _ in range(items)]
    coords = vertex_array(result, has_z, has_m)
    polygons = _polygon_records(result, coords, has_z, has_m)
    lines = line_records(result, has_z, has_m)[rings:] if line_count else []

    collections = result.collections
    if collections is None:
        return (OutputFeatures(fields, rows[:polygon_count], polygons, has_z, has_m, multi=False,
                               polygons=True),
                OutputFeatures(fields, rows[polygon_count:], lines, has_z, has_m, multi=False))
    # Each group's items are of one kind, the polygons' groups first; a
    # group's feature has the values of its first item.
    starts = collections.tolist()
    spans = list(zip(starts, starts[1:]))
    polygon_spans = [(a, b) for a, b in spans if a < polygon_count]
    line_spans = [(a - polygon_count, b - polygon_count) for a, b in spans if a >= polygon_count]
    grouped_polygons = OutputFeatures(
        fields, [rows[a] for a, _ in polygon_spans],
        [multi_record(polygons[a:b], has_z, has_m, _MULTI_POLYGON) for a, b in polygon_spans],
        has_z, has_m, multi=True, polygons=True)
    grouped_lines = OutputFeatures(
        fields, [rows[polygon_count + a] for a, _ in line_spans],
        [multi_record(lines[a:b], has_z, has_m) for a, b in line_spans],
        has_z, has_m, multi=True)
    return grouped_polygons, grouped_lines
