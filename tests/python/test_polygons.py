"""Polygon building through the Python front ends: the shared table of cases
(tests/data/polygon_cases.json, which the tool runs too) gives the same rings
from polyjoin.polygonize on numpy arrays, polyjoin.shapely.polygonize and
polyjoin.geopandas.polygonize (by a group column)."""

import json
from pathlib import Path

import numpy as np
import pytest

import polyjoin

CASES = json.loads((Path(__file__).parents[1] / "data" / "polygon_cases.json").read_text())["cases"]


def _case_id(case):
    return case["name"]


def _segments(case):
    return np.array(case["segments"], dtype=float)


@pytest.mark.parametrize("case", CASES, ids=_case_id)
def test_numpy_gives_the_tables_polygons(case):
    result = polyjoin.polygonize(_segments(case), groups=case.get("groups"), **case["options"])
    assert [[ring.tolist() for ring in result.rings(p)] for p in range(len(result))] == \
        case["polygons"]
    assert [line.tolist() for line in result.lines()] == case.get("lines", [])
    assert (result.holes, result.dangles, result.cut_edges) == \
        (case["holes"], case["dangles"], case["cut_edges"])
    if "groups" in case:
        assert result.groups.tolist() == case["polygon_groups"]


@pytest.mark.parametrize("case", CASES, ids=_case_id)
def test_shapely_and_geopandas_give_the_tables_polygons(case):
    geopandas = pytest.importorskip("geopandas")
    shapely_geometry = pytest.importorskip("shapely.geometry")
    from polyjoin.geopandas import polygonize as gdf_polygonize
    from polyjoin.shapely import polygonize

    def rings(polygon):
        return [[list(p) for p in polygon.exterior.coords]] + \
            [[list(p) for p in hole.coords] for hole in polygon.interiors]

    lines = [shapely_geometry.LineString([s[:2], s[2:]]) for s in case["segments"]]
    options = {k: v for k, v in case["options"].items() if k != "polygons"}
    if "groups" not in case:  # Shapely's geometries come without groups
        found = polygonize(lines, **options)
        polygons = found[0] if options.get("keep_lines") else found
        assert [rings(p) for p in polygons] == case["polygons"]

    options.pop("keep_lines", None)
    groups = case.get("groups", [0] * len(lines))
    gdf = geopandas.GeoDataFrame({"group": groups}, geometry=lines, crs="EPSG:25832")
    frame = gdf_polygonize(gdf, by="group", **options)
    assert [rings(p) for p in frame.geometry] == case["polygons"]
    assert frame.crs == gdf.crs
    assert frame["group"].tolist() == case.get("polygon_groups", [0] * len(case["polygons"]))


def test_options_are_the_requests():
    with pytest.raises(ValueError, match="polygons cannot be given with directed"):
        polyjoin.polygonize([[0, 0, 1, 0]], directed=True)
    with pytest.raises(ValueError, match='node must be "none", "ends" or "crossings"'):
        polyjoin.polygonize([[0, 0, 1, 0]], node="everywhere")
    with pytest.raises(TypeError, match="unknown option 'nodes'"):
        polyjoin.polygonize([[0, 0, 1, 0]], nodes=True)
    with pytest.raises(TypeError, match="polygonize takes node, .* not collect"):
        polyjoin.polygonize([[0, 0, 1, 0]], collect=True)
    with pytest.raises(ValueError, match="segments must have shape"):
        polyjoin.polygonize(np.zeros((3, 3)))
    with pytest.raises(ValueError, match="groups must have one value per line string"):
        polyjoin.polygonize([[0, 0, 1, 0]], groups=[1, 2])


def test_a_crossings_point_takes_its_z_along_its_segment():
    # A triangle at heights 0 to 20, crossed by a line from 100 to 300.
    triangle = [[[0, 0, 0], [10, 0, 10]], [[10, 0, 10], [0, 10, 20]], [[0, 10, 20], [0, 0, 0]],
                [[4, -2, 100], [4, 2, 300]]]
    result = polyjoin.polygonize(np.array(triangle, dtype=float), node="crossings")
    assert result.rings(0)[0].tolist() == [[0, 0, 0], [4, 0, 4], [10, 0, 10], [0, 10, 20],
                                           [0, 0, 0]]
    assert result.dangles == 2
