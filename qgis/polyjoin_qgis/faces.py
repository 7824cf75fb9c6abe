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

import numpy as np

from .polylines import OutputFeatures, line_records, multi_record, vertex_array

_POLYGON, _MULTI_POLYGON = 3, 6


def _polygon_records(result, coords, has_z, has_m):
    """Per polygon its ISO WKB Polygon, from its rings' vertices in ``coords``.

    Built whole rather than polygon by polygon: the rings' vertices lie in
    ``coords`` in the order their WKB holds them, so the records are those
    bytes with each polygon's header and each ring's vertex count put in."""
    rings = result.polygon_offsets
    polygon_count = len(rings) - 1
    if polygon_count == 0:
        return []
    ends = result.offsets[:rings[-1] + 1]
    vertex_bytes = coords.shape[1] * 8
    flat = np.ascontiguousarray(coords[:ends[-1]]).view(np.uint8).ravel()
    ring_starts = ends[:-1] * vertex_bytes
    counts = np.diff(ends).astype("<u4")
    # Each polygon's header (byte order, type, ring count), then each ring's
    # count, go in before the ring's first vertex; a polygon's header before
    # its first ring's count, which np.insert keeps in the order given.
    headers = np.zeros(polygon_count, dtype=[("order", "u1"), ("kind", "<u4"), ("rings", "<u4")])
    headers["order"] = 1
    headers["kind"] = _POLYGON + 1000 * (has_z + 2 * has_m)
    headers["rings"] = np.diff(rings)
    first_ring = np.zeros(len(counts), dtype=bool)
    first_ring[rings[:-1]] = True
    ring_count_bytes = counts.view(np.uint8).reshape(-1, 4)
    header_bytes = headers.view(np.uint8).reshape(-1, 9)
    # The bytes to insert, ring by ring: [header +] count.
    inserted_sizes = 4 + 9 * first_ring
    positions = np.repeat(ring_starts, inserted_sizes)
    values = np.empty(int(inserted_sizes.sum()), dtype=np.uint8)
    starts = np.concatenate([[0], np.cumsum(inserted_sizes)[:-1]])
    header_at = starts[first_ring]
    values[(header_at[:, None] + np.arange(9)).ravel()] = header_bytes.ravel()
    count_at = starts + 9 * first_ring
    values[(count_at[:, None] + np.arange(4)).ravel()] = ring_count_bytes.ravel()
    data = np.insert(flat, positions, values).tobytes()
    # Where each polygon's record starts in data: its first ring's vertex
    # bytes' place plus everything inserted before it.
    inserted_before = np.concatenate([[0], np.cumsum(inserted_sizes)])
    bounds = (np.append(ring_starts, ends[-1] * vertex_bytes) + inserted_before)[rings]
    bounds = bounds.tolist()
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def face_features(result, has_z, has_m):
    """The polygons of a JoinedDataset made with polygons, and the lines
    left over (none where none were kept), as two OutputFeatures."""
    fields = [tuple(f) for f in result.fields]
    polygon_count = len(result.polygon_offsets) - 1
    rings = int(result.polygon_offsets[-1])
    line_count = len(result) - rings
    items = polygon_count + line_count
    rows = result.rows
    if len(rows) != items:  # no fields: none at all, and nothing to change in a row
        rows = [[]] * items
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
