"""The group rule through every Python front end and the tool: one table of
cases (tests/data/group_rule_cases.json) gives the same polylines and group
values from the tool (reading a FlatGeobuf, which holds NaN), polyjoin.join
on a Dataset (byte for byte the tool's GeoJSON) and polyjoin.geopandas."""

import json
import math
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import polyjoin
from polyjoin import _core

CASES = json.loads((Path(__file__).parents[1] / "data" / "group_rule_cases.json").read_text())
TOOL = os.environ.get("POLYJOIN_TOOL")


def _value(value):
    return math.nan if value == "NaN" else value


def _segments(case):
    n = len(case["values"])
    return np.array([[[i, 0.0], [i + 1, 0.0]] for i in range(n)])


def _dataset(case):
    return _core.dataset(_segments(case), fields=[("g", case["type"])],
                         columns=[[_value(v) for v in case["values"]]], name="cases.fgb")


def _case_id(case):
    return case["name"]


def _tool_arguments(options):
    arguments = ["--group-by", "g"]
    for name, value in options.items():
        flag = "--" + name.replace("_", "-")
        arguments += [flag] if value is True else [flag, str(value)]
    return arguments


@pytest.mark.parametrize("case", CASES["cases"], ids=_case_id)
def test_the_module_groups_by_the_rule(case):
    joined = polyjoin.join(_dataset(case), group_by="g")
    assert len(joined) == case["lines"]


@pytest.mark.parametrize("case", CASES["cases"], ids=_case_id)
def test_geopandas_groups_by_the_rule(case):
    geopandas = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely.geometry")
    from polyjoin.geopandas import join

    values = [_value(v) for v in case["values"]]
    frame = geopandas.GeoDataFrame(
        {"g": values},
        geometry=[shapely.LineString([(i, 0), (i + 1, 0)]) for i in range(len(values))])
    assert len(join(frame, by="g")) == case["lines"]
    # The same polylines as the module's, in the same order.
    module = polyjoin.join(_dataset(case), group_by="g")
    joined = join(frame, by="g")
    assert [list(line.coords) for line in joined.geometry] == [
        [tuple(p) for p in module.coords[module.offsets[i]:module.offsets[i + 1]]]
        for i in range(len(module))]


@pytest.mark.skipif(not TOOL, reason="POLYJOIN_TOOL names the tool")
@pytest.mark.parametrize("case", CASES["cases"], ids=_case_id)
def test_the_tool_gives_the_modules_bytes(case, tmp_path):
    ogr = pytest.importorskip("osgeo.ogr")
    ogr.UseExceptions()
    types = {"real": ogr.OFTReal, "string": ogr.OFTString, "integer": ogr.OFTInteger}
    path = tmp_path / "cases.fgb"
    source = ogr.GetDriverByName("FlatGeobuf").CreateDataSource(str(path))
    # No spatial index, so that the features keep their order.
    layer = source.CreateLayer("cases", geom_type=ogr.wkbLineString, options=["SPATIAL_INDEX=NO"])
    layer.CreateField(ogr.FieldDefn("g", types[case["type"]]))
    for i, value in enumerate(case["values"]):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(f"LINESTRING ({i} 0, {i + 1} 0)"))
        if value is None:
            feature.SetFieldNull("g")
        else:
            feature.SetField("g", _value(value))
        layer.CreateFeature(feature)
    source = None  # closes the file
    if not _tool_can_read_gis():
        pytest.skip("this tool has no GDAL")
    for options in CASES["option_sets"]:
        run = subprocess.run([TOOL, str(path), "--to", "geojson", *_tool_arguments(options)],
                             capture_output=True, check=False)
        assert run.returncode == 0, run.stderr
        joined = polyjoin.join(_dataset(case), group_by="g", **options)
        assert len(joined) == case["lines"] or options.get("split_at_junctions")
        assert _core.write_dataset(joined, "geojson") == run.stdout, (case["name"], options)


def _tool_can_read_gis():
    run = subprocess.run([TOOL, "--help"], capture_output=True, text=True, check=False)
    return "fgb" in run.stdout


@pytest.mark.parametrize("case", CASES["cases"], ids=_case_id)
def test_dask_joins_the_groups_as_the_module(case):
    pytest.importorskip("dask")
    import pandas

    import polyjoin.dask

    # Dask takes groups as integers: pandas' codes, the geopandas path's.
    values = pandas.Series([_value(v) for v in case["values"]], dtype=object)
    codes, _ = pandas.factorize(values.to_numpy())
    codes = codes.astype(np.int64)
    codes[codes < 0] = codes.max() + 1
    groups = _core.groups_of_codes(codes[:, None])
    for options in CASES["option_sets"]:
        array_options = {k: v for k, v in options.items() if k != "keep"}
        cluster = polyjoin.dask.join(_segments(case), groups=groups, scheduler="synchronous",
                                     **array_options)
        module = polyjoin.join(_dataset(case), group_by="g", **options)
        assert np.array_equal(cluster.coords, module.coords), (case["name"], options)
        assert np.array_equal(cluster.offsets, module.offsets), (case["name"], options)
