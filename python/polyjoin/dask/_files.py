"""Reading segments from the tool's text formats and writing polylines, in
Python, so that Dask tasks read and write files in parallel.

The formats are the tool's: text and CSV (one segment ``x0 y0 x1 y1`` per
line, blanks or commas between, ``#`` comments, an optional header line),
WKT (``LINESTRING`` and ``MULTILINESTRING``, every two consecutive vertices a
segment), GeoJSON (a FeatureCollection, Feature or bare geometry of
LineString / MultiLineString), and also ``.npy`` arrays of shape (n, 2, 2) or
(n, 2, 3). Bad input raises InputError naming the file and the line.
"""

from __future__ import annotations

import io
import json
import os
import re

import numpy as np

from ._stages import InputError

READ_FORMATS = ("txt", "csv", "wkt", "geojson", "json", "npy")
WRITE_FORMATS = ("wkt", "csv")

_NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\Z")


def format_of(path, given=None):
    fmt = (given or os.path.splitext(path)[1].lstrip(".")).lower()
    if fmt not in READ_FORMATS:
        raise InputError(f"{path}: unknown input format '{fmt}' (one of {', '.join(READ_FORMATS)})")
    return fmt


def read_segments(path, fmt=None):
    """The segments of one file as a float64 array (n, 2, 2) (or (n, 2, 3) for .npy)."""
    fmt = format_of(path, fmt)
    if os.path.isdir(path):
        raise InputError(f"{path}: is a folder, not a file")
    try:
        if fmt == "npy":
            return _read_npy(path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise InputError(f"{path}: {e.strerror or e}") from None
    except UnicodeDecodeError as e:
        raise InputError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})") from None
    if fmt in ("txt", "csv"):
        return _read_text(text, path)
    if fmt == "wkt":
        return _read_wkt(text, path)
    return _read_geojson(text, path)


def _finite_or_fail(segments, path, line_of):
    bad = ~np.isfinite(segments).all(axis=(1, 2))
    if bad.any():
        raise InputError(f"{path}:{line_of(int(np.argmax(bad)))}: coordinate is not a finite number")
    return segments


def _read_npy(path):
    try:
        array = np.load(path, mmap_mode="r", allow_pickle=False)
    except ValueError as e:
        raise InputError(f"{path}: not a numpy array file ({e})") from None
    if array.ndim != 3 or array.shape[1] != 2 or array.shape[2] not in (2, 3):
        raise InputError(f"{path}: array of shape {array.shape}, not (n, 2, 2) or (n, 2, 3)")
    segments = np.ascontiguousarray(array, dtype=np.float64)
    return _finite_or_fail(segments, path, lambda i: f"segment {i}")


# Text and CSV --------------------------------------------------------------


def _fields(line):
    return line.split("#", 1)[0].replace(",", " ").split()


def _read_text(text, path):
    lines = text.split("\n")
    header = None
    for number, line in enumerate(lines):
        fields = _fields(line)
        if fields:
            if not any(_NUMBER.match(f) for f in fields):
                header = number
            break
    if header is not None:
        lines[header] = ""
    # The common case in one go: every line with fields has four numbers.
    body = [_fields(line) for line in lines]
    counts = np.fromiter((len(f) for f in body), dtype=np.int64, count=len(body))
    if ((counts == 0) | (counts == 4)).all() and text.isascii() and "_" not in text:
        values = _numbers([v for f in body for v in f])
        if values is not None:
            return values.reshape(-1, 2, 2)
    for number, fields in enumerate(body, start=1):
        if not fields:
            continue
        for f in fields:
            if not _NUMBER.match(f):
                raise InputError(f"{path}:{number}: expected a number, found '{f}'")
        if len(fields) != 4:
            raise InputError(
                f"{path}:{number}: expected 4 numbers (x0 y0 x1 y1), found {len(fields)} fields")
    raise AssertionError("unreachable")


# WKT -----------------------------------------------------------------------

_WKT_TOKEN = re.compile(r"\s*(?:([A-Za-z]+)|(\()|(\))|(,)|([^\s(),]+))")


def _numbers(texts):
    """float64 of number texts, or None when one is not a plain finite number
    (the slow path then says which)."""
    try:
        values = np.array(texts, dtype=np.float64)
    except ValueError:
        return None
    return values if np.isfinite(values).all() else None


def _read_plain_wkt(text):
    """The common case fast: one 2-D LINESTRING a line, or None."""
    if not text.isascii() or "_" in text:
        return None
    lines = [line.strip() for line in text.split("\n")]
    lines = [line for line in lines if line]
    inner = []
    for line in lines:
        if not (line.startswith("LINESTRING (") and line.endswith(")")):
            return None
        inner.append(line[12:-1])
    vertices = np.array([body.count(",") + 1 for body in inner], dtype=np.int64)
    fields = [body.replace(",", " ").split() for body in inner]
    if any(len(f) != 2 * v for f, v in zip(fields, vertices)):
        return None
    values = _numbers([v for f in fields for v in f])
    if values is None:
        return None
    points = values.reshape(-1, 2)
    # Every vertex but the last of its line string starts a segment.
    starts = np.ones(len(points), dtype=bool)
    starts[np.cumsum(vertices) - 1] = False
    first = np.flatnonzero(starts)
    return np.stack([points[first], points[first + 1]], axis=1).reshape(-1, 2, 2)


def _read_wkt(text, path):
    fast = _read_plain_wkt(text)
    if fast is not None:
        return fast
    tokens = [(m.lastindex, m.group(m.lastindex), m.start(m.lastindex))
              for m in _WKT_TOKEN.finditer(text) if m.lastindex]
    line_starts = np.flatnonzero(np.frombuffer(text.encode("utf-8", "surrogatepass"),
                                               dtype=np.uint8) == 10)

    def line_of(offset):
        # Byte offsets and character offsets agree for the ASCII that WKT is.
        return int(np.searchsorted(line_starts, offset)) + 1

    def fail(at, message):
        raise InputError(f"{path}:{line_of(at)}: {message}")

    out = []
    i = 0
    n = len(tokens)

    def expect(kind, what):
        nonlocal i
        if i >= n or tokens[i][0] != kind:
            fail(tokens[i][2] if i < n else len(text), f"expected {what}")
        i += 1

    def linestring(width):
        nonlocal i
        expect(2, "'('")
        vertices = []
        while True:
            coords = []
            while i < n and tokens[i][0] == 5:
                value = tokens[i][1]
                if not _NUMBER.match(value):
                    fail(tokens[i][2], f"expected a number, found '{value}'")
                coords.append(float(value))
                i += 1
            if len(coords) != width:
                fail(tokens[i - 1][2] if i else 0,
                     f"expected {width} numbers per vertex, found {len(coords)}")
            vertices.append(coords[:2])
            if i < n and tokens[i][0] == 4:
                i += 1
                continue
            expect(3, "',' or ')'")
            break
        for a, b in zip(vertices, vertices[1:]):
            out.append((a, b, tokens[i - 1][2]))

    while i < n:
        kind, value, at = tokens[i]
        if kind != 1:
            fail(at, f"expected LINESTRING or MULTILINESTRING, found '{value}'")
        name = value.upper()
        i += 1
        width = 2
        if i < n and tokens[i][0] == 1 and tokens[i][1].upper() in ("Z", "M", "ZM"):
            width += len(tokens[i][1])
            i += 1
        if i < n and tokens[i][0] == 1 and tokens[i][1].upper() == "EMPTY":
            i += 1
            continue
        if name == "LINESTRING":
            linestring(width)
        elif name == "MULTILINESTRING":
            expect(2, "'('")
            while True:
                if i < n and tokens[i][0] == 1 and tokens[i][1].upper() == "EMPTY":
                    i += 1
                else:
                    linestring(width)
                if i < n and tokens[i][0] == 4:
                    i += 1
                    continue
                expect(3, "',' or ')'")
                break
        else:
            fail(at, f"expected LINESTRING or MULTILINESTRING, found '{value}'")
    segments = np.array([(a, b) for a, b, _ in out], dtype=np.float64).reshape(-1, 2, 2)
    return _finite_or_fail(segments, path, lambda s: line_of(out[s][2]))


# GeoJSON -------------------------------------------------------------------


def _read_geojson(text, path):
    try:
        document = json.loads(text)
    except json.JSONDecodeError as e:
        raise InputError(f"{path}:{e.lineno}:{e.colno}: {e.msg}") from None
    out = []

    def fail(where, message):
        raise InputError(f"{path}: {where}: {message}")

    def line(coords, where):
        if not isinstance(coords, list):
            fail(where, "coordinates must be an array")
        points = []
        for k, p in enumerate(coords):
            if (not isinstance(p, list) or len(p) < 2
                    or not all(isinstance(v, (int, float)) and not isinstance(v, bool)
                               for v in p)):
                fail(f"{where}[{k}]", "a position must be an array of at least two numbers")
            points.append((float(p[0]), float(p[1])))
        out.extend(zip(points, points[1:]))

    def geometry(g, where):
        if g is None:
            return
        if not isinstance(g, dict):
            fail(where, "a geometry must be an object")
        kind = g.get("type")
        if kind == "LineString":
            line(g.get("coordinates"), where + ".coordinates")
        elif kind == "MultiLineString":
            parts = g.get("coordinates")
            if not isinstance(parts, list):
                fail(where + ".coordinates", "coordinates must be an array")
            for k, part in enumerate(parts):
                line(part, f"{where}.coordinates[{k}]")
        elif kind == "GeometryCollection":
            for k, member in enumerate(g.get("geometries") or []):
                geometry(member, f"{where}.geometries[{k}]")
        else:
            fail(where + ".type", f"expected LineString or MultiLineString, found {kind!r}")

    kind = document.get("type") if isinstance(document, dict) else None
    if kind == "FeatureCollection":
        for k, feature in enumerate(document.get("features") or []):
            if not isinstance(feature, dict):
                fail(f"$.features[{k}]", "a feature must be an object")
            geometry(feature.get("geometry"), f"$.features[{k}].geometry")
    elif kind == "Feature":
        geometry(document.get("geometry"), "$.geometry")
    else:
        geometry(document, "$")
    segments = np.array(out, dtype=np.float64).reshape(-1, 2, 2)
    return _finite_or_fail(segments, path, lambda s: f"segment {s}")


# Writing -------------------------------------------------------------------


def number_text(value):
    """The shortest text that reads back as the same double, as the tool writes
    it: no sign on zero, no trailing '.0', exponents past 1e16 and below 1e-4."""
    if value == 0:
        return "0"
    text = repr(value)
    return text[:-2] if text.endswith(".0") else text


def _vertex_texts(coords):
    return [" ".join(number_text(v) for v in row) for row in coords.tolist()]


def write_polylines(path, result, fmt, first_index):
    """Writes ``result``'s polylines to ``path``; CSV numbers them from ``first_index``."""
    coords, offsets = result.coords, result.offsets
    out = io.StringIO()
    if fmt == "wkt":
        texts = _vertex_texts(coords)
        tag = "LINESTRING Z (" if coords.shape[1] == 3 else "LINESTRING ("
        for i in range(len(offsets) - 1):
            out.write(tag + ", ".join(texts[offsets[i]:offsets[i + 1]]) + ")\n")
    elif fmt == "csv":
        out.write("polyline,point,x,y,z\n" if coords.shape[1] == 3 else "polyline,point,x,y\n")
        lengths = np.diff(offsets)
        polyline = np.repeat(np.arange(first_index, first_index + len(lengths)), lengths)
        point = np.arange(len(coords)) - np.repeat(offsets[:-1], lengths)
        rows = coords.tolist()
        for i, k, row in zip(polyline.tolist(), point.tolist(), rows):
            out.write(f"{i},{k}," + ",".join(number_text(v) for v in row) + "\n")
    else:
        raise InputError(f"unknown output format '{fmt}' (one of {', '.join(WRITE_FORMATS)})")
    # Whole or not at all: a task that is run again finds no half file.
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(out.getvalue())
    os.replace(partial, path)
