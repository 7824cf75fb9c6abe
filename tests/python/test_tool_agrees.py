"""The module and the command-line tool join the same segments alike, for
every option set: same polylines, order, vertices (bit for bit, through the
tool's shortest round-trip text), Z, and provenance."""
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import polyjoin
from test_join import OPTION_SETS, lattice_walks, with_z

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = pathlib.Path(os.environ.get("POLYJOIN_TOOL", ROOT / "build/default/cli/polyjoin"))

pytestmark = pytest.mark.skipif(not TOOL.exists(), reason=f"no tool at {TOOL}")


def tool_options(options):
    args = []
    for name, value in options.items():
        flag = "--" + name.replace("_", "-")
        if value is True:
            args.append(flag)
        elif value is not False:
            args += [flag, repr(value)]
    return args


def run_tool(segments, options):
    wkt = "".join(
        "LINESTRING Z (" + ", ".join(" ".join(repr(float(c)) for c in p) for p in s) + ")\n"
        for s in segments.tolist())
    out = subprocess.run([str(TOOL), "--from", "wkt", "--to", "geojson", "--provenance",
                          *tool_options(options)],
                         input=wkt, capture_output=True, text=True, check=True).stdout
    return json.loads(out)["features"]


@pytest.mark.parametrize("options_name", OPTION_SETS)
def test_the_module_joins_as_the_tool_does(options_name):
    options = OPTION_SETS[options_name]
    segments = with_z(lattice_walks(seed=7, jitter=0.01 if "tolerance" in options else 0.0), 8)
    result = polyjoin.join(segments, provenance=True, **options)
    features = run_tool(segments, options)
    assert len(features) == len(result.offsets) - 1, options_name
    for i, feature in enumerate(features):
        begin, end = result.offsets[i], result.offsets[i + 1]
        expected = np.array(feature["geometry"]["coordinates"], dtype=np.float64)
        assert np.array_equal(result.coords[begin:end], expected), f"{options_name}, polyline {i}"
        assert bool(result.closed[i]) == feature["properties"]["closed"], f"{options_name}, {i}"
        items = slice(begin - i, end - i - 1)
        assert result.segments[items].tolist() == feature["properties"]["segments"], options_name
        assert result.reversed[items].tolist() == feature["properties"]["reversed"], options_name


DATA = ROOT / "tests/data"
# Inputs of the tool's own readers: its fixtures, and lines with Z and M,
# where a 2-D line meeting a 3-D one leaves NaN ends.
READ_CASES = {
    "txt fixture": ("drawing.txt", None),
    "csv fixture": ("drawing.csv", None),
    "wkt fixture": ("drawing.wkt", None),
    "geojson fixture": ("drawing.geojson", None),
    "dxf fixture": ("drawing.dxf", None),
    "wkt, Z meets 2-D": ("mixed.wkt", "LINESTRING Z (0 0 1, 1 0 2.5, 1 1 -0.0)\n"
                                      "LINESTRING (1 1, 2 2, 0 0)\nLINESTRING (5 5, 6 6)\n"),
    "wkt, ZM": ("zm.wkt", "LINESTRING ZM (0 0 1 10, 1e-7 0 2 20)\n"
                          "MULTILINESTRING ZM ((1e-7 0 3 30, 1e17 1 4 40), (9 9 5 50, 8 8 6 60))\n"),
}


@pytest.mark.parametrize("case", READ_CASES)
def test_module_reads_and_writes_as_the_tool_does(case, tmp_path):
    name, text = READ_CASES[case]
    path = DATA / name
    if text is not None:
        path = tmp_path / name
        path.write_text(text)
    read = polyjoin._core.read_text(path.read_bytes(), path.suffix[1:], str(path))
    segments = read.segments
    if read.z is not None:
        segments = np.concatenate([segments, read.z[:, :, None]], axis=2)
    result = polyjoin.join(segments)
    m = read.m.reshape(-1)[result.sources] if read.m is not None else None
    # GeoJSON as well, where the input had no attributes for the tool to keep.
    for fmt in ("wkt", "csv", "dxf") + (() if case == "geojson fixture" else ("geojson",)):
        want = subprocess.run([str(TOOL), str(path), "--to", fmt], capture_output=True,
                              check=True).stdout
        got = polyjoin._core.write_text(fmt, result, m=m)
        assert got == want, f"{case}, {fmt}"
        if fmt == "csv":
            csv = want
    # A later part of a CSV numbers its polylines on from where the last one ended.
    rows = csv.decode().splitlines(keepends=True)
    shifted = rows[0] + "".join(f"{int(r.split(',', 1)[0]) + 7},{r.split(',', 1)[1]}"
                                for r in rows[1:])
    got = polyjoin._core.write_text("csv", result, m=m, first_index=7)
    assert got.decode() == shifted, case


BAD_READS = {
    "unknown format": (b"", "svg", ValueError, "unknown input format 'svg'"),
    "wkt, a word": (b"LINESTRING (0 0, 1 1)\nLINESTRING (1 x, 2 2)\n", "wkt",
                    polyjoin.InputError, "in.wkt:2:15: expected a number"),
    "txt, not finite": (b"0 0 1 1\n0 0 inf 1\n", "txt", polyjoin.InputError,
                        "in.wkt:2:5: coordinate inf"),
}


@pytest.mark.parametrize("case", BAD_READS)
def test_module_read_errors_are_the_tools(case):
    data, fmt, kind, message = BAD_READS[case]
    with pytest.raises(kind) as error:
        polyjoin._core.read_text(data, fmt, "in.wkt")
    assert message in str(error.value), case


def dxf_groups(*pairs):
    return "".join(f"{code}\n{value}\n" for code, value in pairs)


def dxf_drawing():
    """A drawing of what the DXF reader places and bends: a block of a line,
    an arc and a bulged polyline inserted as a turned, scaled array and again
    nested in a mirrored block; a mirrored polyline, an arc in a tilted
    coordinate system, a circle, an ellipse, a spline; and a polyface mesh and
    a text, which are not lines."""
    line = dxf_groups((0, "LINE"), (8, 0), (10, 1), (20, 0), (11, 2), (21, 0))
    arc = dxf_groups((0, "ARC"), (8, 0), (10, 0), (20, 0), (40, 1), (50, 350), (51, 100))
    bulged = dxf_groups((0, "LWPOLYLINE"), (8, 0), (90, 3), (70, 0), (10, 0), (20, 2), (42, 0.4),
                        (10, 2), (20, 2), (10, 2), (20, 4))
    blocks = (dxf_groups((0, "BLOCK"), (8, 0), (2, "PART"), (70, 0), (10, 0.5), (20, 0), (30, 0))
              + line + arc + bulged + dxf_groups((0, "ENDBLK"), (8, 0))
              + dxf_groups((0, "BLOCK"), (8, 0), (2, "Frame"), (70, 0), (10, 0), (20, 0), (30, 0))
              + dxf_groups((0, "INSERT"), (8, 0), (2, "part"), (10, 3), (20, 1), (50, 30))
              + dxf_groups((0, "ENDBLK"), (8, 0)))
    entities = (
        dxf_groups((0, "INSERT"), (8, 0), (2, "PART"), (10, 100), (20, 50), (41, 2), (42, 1.5),
                   (50, 45), (70, 3), (71, 2), (44, 12), (45, 9))
        + dxf_groups((0, "INSERT"), (8, 0), (2, "FRAME"), (10, -40), (20, 10), (41, -1),
                     (210, 0), (220, 0), (230, -1))
        + dxf_groups((0, "LWPOLYLINE"), (8, 0), (90, 2), (70, 0), (10, 1), (20, 2), (10, 3),
                     (20, 2), (210, 0), (220, 0), (230, -1))
        + dxf_groups((0, "ARC"), (8, 0), (10, 5), (20, 5), (30, 2), (40, 3), (50, 0), (51, 200),
                     (210, 0.3), (220, 0.4), (230, 0.866))
        + dxf_groups((0, "CIRCLE"), (8, 0), (10, -5), (20, -5), (40, 2))
        + dxf_groups((0, "ELLIPSE"), (8, 0), (10, 20), (20, -20), (11, 4), (21, 3), (40, 0.4))
        + dxf_groups((0, "SPLINE"), (8, 0), (71, 3), *[(40, k) for k in (0, 0, 0, 0, 1, 2, 2, 2, 2)],
                     *[(c, v) for p in ((0, 0), (1, 3), (4, 3), (6, 0), (8, 1))
                       for c, v in zip((10, 20), p)])
        + dxf_groups((0, "POLYLINE"), (8, 0), (66, 1), (70, 64), (0, "VERTEX"), (8, 0),
                     (10, 0), (20, 0), (70, 192), (0, "SEQEND"), (8, 0))
        + dxf_groups((0, "TEXT"), (8, 0), (10, 0), (20, 0), (1, "a note")))
    return ("0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
            + entities + "0\nENDSEC\n0\nEOF\n")


def input_segments(coords, offsets, segments, reversed_):
    """The input segments, in input order, of joined polylines with provenance."""
    found = {}
    for i in range(len(offsets) - 1):
        begin, end = offsets[i], offsets[i + 1]
        for k in range(end - begin - 1):
            ends = [coords[begin + k], coords[begin + k + 1]]
            found[int(segments[begin - i + k])] = ends[::-1] if reversed_[begin - i + k] else ends
    return np.array([found[s] for s in range(len(found))], dtype=np.float64)


def test_tool_module_and_dask_read_a_drawing_alike(tmp_path):
    distributed = pytest.importorskip("distributed")
    import polyjoin.dask

    path = tmp_path / "drawing.dxf"
    path.write_text(dxf_drawing())
    read = polyjoin._core.read_text(path.read_bytes(), "dxf", str(path))
    module = np.concatenate([read.segments, read.z[:, :, None]], axis=2)
    assert len(module) > 500  # every arc is chords, every array instance drawn
    assert read.skipped == "1 POLYLINE (polyface mesh)"
    assert [w.split(":")[0] for w in read.warnings] == ["left out 1 TEXT"]

    run = subprocess.run([str(TOOL), str(path), "--to", "geojson", "--provenance"],
                         capture_output=True, text=True, check=True)
    assert "left out 1 TEXT" in run.stderr
    coords, offsets, items, turned = [], [0], [], []
    for feature in json.loads(run.stdout)["features"]:
        coords += feature["geometry"]["coordinates"]
        offsets.append(len(coords))
        items += feature["properties"]["segments"]
        turned += feature["properties"]["reversed"]
    tool = input_segments(np.array(coords), offsets, items, turned)
    assert np.array_equal(tool, module)

    with distributed.Client(processes=False, n_workers=1, threads_per_worker=2,
                            dashboard_address=None) as client:
        result = polyjoin.dask.join([str(path)], client=client, provenance=True)
    cluster = input_segments(result.coords, result.offsets, result.segments, result.reversed)
    assert np.array_equal(cluster, module)


def test_geopandas_groups_as_the_tool_groups_by_fields(tmp_path):
    """``polyjoin.geopandas.join(by=...)`` and ``polyjoin --group-by`` keep
    the same segments apart: equal value tuples, missing equal to missing."""
    geopandas = pytest.importorskip("geopandas")
    from shapely.geometry import LineString

    import polyjoin.geopandas

    rng = np.random.default_rng(5)
    rows = []
    for _ in range(400):
        x, y = int(rng.integers(0, 6)), int(rng.integers(0, 6))
        dx, dy = (1, 0) if rng.integers(0, 2) else (0, 1)
        kind = [None, "road", "path"][int(rng.integers(0, 3))]
        lanes = [None, 1, 2][int(rng.integers(0, 3))]
        rows.append({"kind": kind, "lanes": lanes, "geometry": LineString([(x, y), (x + dx, y + dy)])})
    gdf = geopandas.GeoDataFrame(rows, geometry="geometry")
    features = [{"type": "Feature", "properties": {"kind": r["kind"], "lanes": r["lanes"]},
                 "geometry": {"type": "LineString", "coordinates": list(r["geometry"].coords)}}
                for r in rows]
    path = tmp_path / "in.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    out = subprocess.run([str(TOOL), str(path), "--group-by", "kind,lanes", "--to", "geojson"],
                         capture_output=True, text=True, check=True).stdout
    tool_lines = [f["geometry"]["coordinates"] for f in json.loads(out)["features"]]
    ours = polyjoin.geopandas.join(gdf, by=["kind", "lanes"])
    module_lines = [[list(c) for c in g.coords] for g in ours.geometry]
    assert module_lines == tool_lines
