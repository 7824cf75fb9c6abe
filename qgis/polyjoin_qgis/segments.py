"""Line geometries as flat arrays, read from WKB in bulk.

A layer's geometries arrive as one WKB record per feature (from QGIS's
feature iterator, or from GDAL's Arrow stream). polyjoin's own WKB reader
takes them all in one call, laid end to end, so that the per-feature cost
stays what the data source itself takes, and the plugin reads WKB by the
same rules as the command-line tool and the Python module.

Every two consecutive vertices of a LineString part are a segment, numbered
across the layer in feature order and, within a feature, in part order: the
numbering the command-line tool uses, so that provenance agrees with it.
"""

from __future__ import annotations

import numpy as np

_TYPE_NAMES = {
    0: "Geometry", 1: "Point", 2: "LineString", 3: "Polygon", 4: "MultiPoint",
    5: "MultiLineString", 6: "MultiPolygon", 7: "GeometryCollection", 8: "CircularString",
    9: "CompoundCurve", 10: "CurvePolygon", 11: "MultiCurve", 12: "MultiSurface",
    15: "PolyhedralSurface", 16: "TIN", 17: "Triangle",
}
# Curves are stroked into straight segments (as GDAL strokes them for the
# tool), and collections holding curves become MultiLineStrings.
_CONVERTIBLE = {7, 8, 9, 11}


class NotLinesError(ValueError):
    """Some features have geometries that are not lines; the message counts them."""


def what_was_skipped(counts):
    """The geometry types left out, counted, as the tool names them: "2 Point, 1 Polygon"."""
    return ", ".join(f"{count} {name}" for name, count in sorted(counts.items()))


class LineArrays:
    """The line parts of a layer.

    Part ``p`` has the vertices ``xy[offsets[p]:offsets[p + 1]]`` and belongs
    to feature ``part_feature[p]`` (a position in the layer's feature order).
    ``z`` and ``m`` hold one value per vertex (NaN where a geometry had none)
    or are None when no geometry had that dimension.

    ``skipped`` counts, by geometry type, what was left out as not lines.
    """

    __slots__ = ("xy", "z", "m", "offsets", "part_feature", "skipped")

    def __init__(self, xy, z, m, offsets, part_feature, skipped=None):
        self.xy, self.z, self.m = xy, z, m
        self.offsets, self.part_feature = offsets, part_feature
        self.skipped = skipped or {}

    def segments_per_part(self) -> np.ndarray:
        return np.maximum(np.diff(self.offsets) - 1, 0)


def records_of(records):
    """The (data, lengths) of a list of WKB records (b"" or None for none)."""
    records = [b"" if r is None else bytes(r) for r in records]
    lengths = np.fromiter((len(r) for r in records), dtype=np.int64, count=len(records))
    return b"".join(records), lengths


def _straighten(record: bytes, skipped=None):
    """A curve or collection record as MultiLineString WKB, or None and the
    name of what keeps it from being lines. With ``skipped`` (a dict), parts
    that are not lines are left out and counted there by type instead, as
    the tool leaves out the points of a collection and keeps its lines."""
    from osgeo import ogr  # GDAL comes with QGIS; only such records need it

    geometry = ogr.CreateGeometryFromWkb(record)
    if geometry is None:
        return None, "invalid WKB"
    lines = ogr.Geometry(ogr.wkbMultiLineString)
    lines.Set3D(geometry.Is3D())
    lines.SetMeasured(geometry.IsMeasured())

    def collect(part):
        flat = ogr.GT_Flatten(part.GetGeometryType())
        if flat == ogr.wkbLineString:
            lines.AddGeometry(part)
        elif flat in (ogr.wkbCircularString, ogr.wkbCompoundCurve):
            lines.AddGeometry(part.GetLinearGeometry())
        elif flat in (ogr.wkbMultiLineString, ogr.wkbMultiCurve, ogr.wkbGeometryCollection):
            for i in range(part.GetGeometryCount()):
                bad = collect(part.GetGeometryRef(i))
                if bad:
                    return bad
        else:
            name = _TYPE_NAMES.get(flat, f"geometry type {flat}")
            if skipped is None:
                return name
            skipped[name] = skipped.get(name, 0) + 1
        return None

    bad = collect(geometry)
    if bad:
        outer = ogr.GT_Flatten(geometry.GetGeometryType())
        return None, f"{_TYPE_NAMES.get(outer, f'geometry type {outer}')} holding a {bad}"
    return bytes(lines.ExportToIsoWkb()), None


def parse_lines(data: bytes, lengths, feature_ids, skip=False) -> LineArrays:
    """Parses WKB records, one per feature, laid end to end in ``data`` (a
    length of 0 for a feature without geometry). ``feature_ids`` name the
    features in messages.

    What is not a line (points, polygons, the points of a collection) is
    left out with ``skip`` and counted in the result's ``skipped``, the
    feature keeping its place; without it, NotLinesError counts each type
    and names the first such feature. Raises ValueError for WKB it cannot
    read or non-finite x or y.
    """
    from polyjoin import _core  # the plugin checks for the module before reading

    lengths = np.ascontiguousarray(lengths, dtype=np.int64)
    lines = _core.lines_from_wkb_records(data, lengths, feature_ids)
    if len(lines.refused):
        # Few layers have curves or collections of them: those records are
        # rewritten as MultiLineStrings and the whole is read again.
        starts = np.zeros(len(lengths), dtype=np.int64)
        np.cumsum(lengths[:-1], out=starts[1:])
        records = [data[a:a + n] for a, n in zip(starts.tolist(), lengths.tolist())]
        bad, first_bad, skipped = {}, None, {}
        for i, kind in lines.refused.tolist():
            straight, why = (_straighten(records[i], skipped if skip else None)
                             if kind in _CONVERTIBLE else (None, None))
            if straight is not None:
                records[i] = straight
                continue
            name = why or _TYPE_NAMES.get(kind, f"geometry type {kind}")
            if skip:
                records[i] = b""
                skipped[name] = skipped.get(name, 0) + 1
            else:
                bad[name] = bad.get(name, 0) + 1
                first_bad = feature_ids[i] if first_bad is None else first_bad
        if bad:
            raise NotLinesError(
                f"{sum(bad.values())} of {len(lengths)} features have geometries that are not "
                f"lines ({what_was_skipped(bad)}; the first is feature {first_bad})")
        result = parse_lines(*records_of(records), feature_ids)
        result.skipped = skipped
        return result
    return LineArrays(lines.xy, lines.z, lines.m, lines.offsets, lines.owners)
