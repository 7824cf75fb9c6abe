"""Line geometries as flat arrays, read from WKB in bulk.

A layer's geometries arrive as one WKB record per feature (from QGIS's
feature iterator, or from GDAL's Arrow stream). Parsing them with numpy in a
few vectorised passes, instead of asking every geometry for its vertices,
keeps the per-feature cost to what the data source itself takes.

Every two consecutive vertices of a LineString part are a segment, numbered
across the layer in feature order and, within a feature, in part order: the
numbering the command-line tool uses, so that provenance agrees with it.
"""

from __future__ import annotations

import numpy as np

_LINESTRING = 2
_MULTILINESTRING = 5
_TYPE_NAMES = {
    0: "Geometry", 1: "Point", 2: "LineString", 3: "Polygon", 4: "MultiPoint",
    5: "MultiLineString", 6: "MultiPolygon", 7: "GeometryCollection", 8: "CircularString",
    9: "CompoundCurve", 10: "CurvePolygon", 11: "MultiCurve", 12: "MultiSurface",
    15: "PolyhedralSurface", 16: "TIN", 17: "Triangle",
}
# Curves are stroked into straight segments (as GDAL strokes them for the
# tool), and collections of lines become MultiLineStrings.
_CONVERTIBLE = {7, 8, 9, 11}


class NotLinesError(ValueError):
    """Some features have geometries that are not lines; the message counts them."""


class LineArrays:
    """The line parts of a layer.

    Part ``p`` has the vertices ``xy[offsets[p]:offsets[p + 1]]`` and belongs
    to feature ``part_feature[p]`` (a position in the layer's feature order).
    ``z`` and ``m`` hold one value per vertex (NaN where a geometry had none)
    or are None when no geometry had that dimension.
    """

    __slots__ = ("xy", "z", "m", "offsets", "part_feature")

    def __init__(self, xy, z, m, offsets, part_feature):
        self.xy, self.z, self.m = xy, z, m
        self.offsets, self.part_feature = offsets, part_feature

    def segments_per_part(self) -> np.ndarray:
        return np.maximum(np.diff(self.offsets) - 1, 0)

    def segment_features(self) -> np.ndarray:
        """The feature position of every segment."""
        return np.repeat(self.part_feature, self.segments_per_part())

    def segment_first_vertices(self) -> np.ndarray:
        """The index in ``xy`` of every segment's first end; its second is the next vertex."""
        counts = np.diff(self.offsets)
        first = np.ones(len(self.xy), dtype=bool)
        first[self.offsets[1:][counts > 0] - 1] = False
        return np.flatnonzero(first)


def records_of(records):
    """The (data, lengths) of a list of WKB records (b"" or None for none)."""
    records = [b"" if r is None else bytes(r) for r in records]
    lengths = np.fromiter((len(r) for r in records), dtype=np.int64, count=len(records))
    return b"".join(records), lengths


def _u32(buf: np.ndarray, pos: np.ndarray) -> np.ndarray:
    b = buf[pos[:, None] + np.arange(4)].astype(np.int64)
    return b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16) | (b[:, 3] << 24)


class _Doubles:
    """Little-endian doubles at any byte positions of one buffer: the buffer
    seen as float64 at each of the eight alignments."""

    def __init__(self, data: bytes):
        self._views = [np.frombuffer(data, np.float64, count=(len(data) - k) // 8, offset=k)
                       if len(data) >= k + 8 else np.empty(0) for k in range(8)]

    def at(self, pos: np.ndarray) -> np.ndarray:
        out = np.empty(len(pos), dtype=np.float64)
        alignment = pos & 7
        for k in range(8):
            chosen = np.flatnonzero(alignment == k)
            if chosen.size:
                out[chosen] = self._views[k][(pos[chosen] - k) >> 3]
        return out


def _kind(code: np.ndarray):
    """(base type, has Z, has M) of ISO or EWKB type codes."""
    plain = code & 0x0FFFFFFF
    dims = plain // 1000
    has_z = (dims == 1) | (dims == 3) | ((code & 0x80000000) != 0)
    has_m = (dims == 2) | (dims == 3) | ((code & 0x40000000) != 0)
    return plain % 1000, has_z, has_m


def _straighten(record: bytes):
    """A curve or collection record as MultiLineString WKB, or None and the
    name of what keeps it from being lines."""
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
            return _TYPE_NAMES.get(flat, f"geometry type {flat}")
        return None

    bad = collect(geometry)
    if bad:
        outer = ogr.GT_Flatten(geometry.GetGeometryType())
        return None, f"{_TYPE_NAMES.get(outer, f'geometry type {outer}')} holding a {bad}"
    return bytes(lines.ExportToIsoWkb()), None


def parse_lines(data: bytes, lengths, feature_ids) -> LineArrays:
    """Parses WKB records, one per feature, laid end to end in ``data`` (a
    length of 0 for a feature without geometry). ``feature_ids`` name the
    features in messages.

    Raises NotLinesError when some records are not lines (points, polygons,
    collections holding them), counting each type and naming the first such
    feature, and ValueError for WKB it cannot read or non-finite x or y.
    """
    lengths = np.asarray(lengths, dtype=np.int64)
    all_starts = np.zeros(len(lengths), dtype=np.int64)
    np.cumsum(lengths[:-1], out=all_starts[1:])
    present = np.flatnonzero(lengths > 0)
    starts = all_starts[present]
    buf = np.frombuffer(data, dtype=np.uint8)
    if np.any(lengths[present] < 9) or np.any(buf[starts] != 1):
        raise ValueError("a geometry is not little-endian WKB")  # QGIS and GDAL write that
    base, _, _ = _kind(_u32(buf, starts + 1))

    odd = np.flatnonzero((base != _LINESTRING) & (base != _MULTILINESTRING))
    if odd.size:
        # Few layers have curves or collections: those records are rewritten
        # as MultiLineStrings and the whole is parsed again.
        records = [data[a:a + n] for a, n in zip(all_starts.tolist(), lengths.tolist())]
        bad, first_bad = {}, None
        for j in odd.tolist():
            i, kind = int(present[j]), int(base[j])
            lines, why = _straighten(records[i]) if kind in _CONVERTIBLE else (None, None)
            if lines is None:
                name = why or _TYPE_NAMES.get(kind, f"geometry type {kind}")
                bad[name] = bad.get(name, 0) + 1
                first_bad = feature_ids[i] if first_bad is None else first_bad
            else:
                records[i] = lines
        if bad:
            counts = ", ".join(f"{count} {name}" for name, count in sorted(bad.items()))
            raise NotLinesError(
                f"{sum(bad.values())} of {len(lengths)} features have geometries that are not "
                f"lines ({counts}; the first is feature {first_bad})")
        return parse_lines(*records_of(records), feature_ids)

    # Parts as (feature position, position of the part's LineString header).
    single = base == _LINESTRING
    part_feature, part_header = present[single], starts[single]
    multi = np.flatnonzero(~single)
    if multi.size:
        features, headers = [part_feature], [part_header]
        order = [np.zeros(part_feature.size, np.int64)]
        owners, cursor = present[multi], starts[multi] + 9
        remaining = _u32(buf, starts[multi] + 5)
        k = 0
        while True:
            alive = remaining > k
            owners, cursor, remaining = owners[alive], cursor[alive], remaining[alive]
            if not owners.size:
                break
            if np.any(cursor + 9 > len(buf)) or np.any(buf[cursor] != 1):
                raise ValueError("a MultiLineString's WKB is cut short or not little-endian")
            part_base, part_z, part_m = _kind(_u32(buf, cursor + 1))
            if np.any(part_base != _LINESTRING):
                raise ValueError("a MultiLineString holds a part that is not a LineString")
            features.append(owners)
            headers.append(cursor)
            order.append(np.full(owners.size, k, dtype=np.int64))
            width = 2 + part_z.astype(np.int64) + part_m.astype(np.int64)
            cursor = cursor + 9 + 8 * width * _u32(buf, cursor + 5)
            k += 1
        part_feature, part_header = np.concatenate(features), np.concatenate(headers)
        ranked = np.lexsort((np.concatenate(order), part_feature))
        part_feature, part_header = part_feature[ranked], part_header[ranked]

    _, part_z, part_m = _kind(_u32(buf, part_header + 1))
    width = 2 + part_z.astype(np.int64) + part_m.astype(np.int64)
    counts = _u32(buf, part_header + 5)
    if np.any(part_header + 9 + 8 * width * counts > len(buf)):
        raise ValueError("a geometry's WKB is shorter than its vertex count says")
    offsets = np.zeros(len(counts) + 1, dtype=np.int64)
    np.cumsum(counts, out=offsets[1:])
    vertex_part = np.repeat(np.arange(len(counts)), counts)
    within = np.arange(offsets[-1]) - offsets[:-1][vertex_part]
    pos = part_header[vertex_part] + 9 + 8 * width[vertex_part] * within
    doubles = _Doubles(data)
    xy = np.empty((len(pos), 2), dtype=np.float64)
    xy[:, 0] = doubles.at(pos)
    xy[:, 1] = doubles.at(pos + 8)
    z = m = None
    vz, vm = part_z[vertex_part], part_m[vertex_part]
    if part_z.any():
        z = np.full(len(pos), np.nan)
        z[vz] = doubles.at(pos[vz] + 16)
    if part_m.any():
        m = np.full(len(pos), np.nan)
        m[vm] = doubles.at(pos[vm] + 16 + 8 * vz[vm].astype(np.int64))
    finite = np.isfinite(xy).all(axis=1)
    if not finite.all():
        bad = int(np.flatnonzero(~finite)[0])
        part = int(vertex_part[bad])
        raise ValueError(f"feature {feature_ids[int(part_feature[part])]}: vertex "
                         f"{bad - int(offsets[part])} is not a finite point")
    return LineArrays(xy, z, m, offsets, part_feature.astype(np.int64))
