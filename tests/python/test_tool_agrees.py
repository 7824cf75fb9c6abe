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
