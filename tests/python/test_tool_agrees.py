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
