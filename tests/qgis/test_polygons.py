"""Polygons from segments: the shared table of cases
(tests/data/polygon_cases.json, which the tool and the other front ends run
too) through the algorithm; a noded, grouped floor plan written to files
as the tool writes them, and its kept lines in a layer of their own holding
the tool's lines; cancelling; and what is refused before any reading."""
import json
import pathlib
import subprocess

import pytest
from osgeo import ogr, osr
from qgis.core import (
    QgsApplication,
    QgsFeature,
    QgsGeometry,
    QgsPointXY,
    QgsProcessingContext,
    QgsProcessingException,
    QgsProcessingFeedback,
    QgsVectorLayer,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QUrl

from conftest import TOOL
from test_algorithm import CancelAt, Log, contents

ALGORITHM = "polyjoin:polygonsfromsegments"
CASES = json.loads((pathlib.Path(__file__).parents[1] / "data" / "polygon_cases.json")
                   .read_text())["cases"]
NODE = {None: 0, "none": 0, "ends": 1, True: 1, "crossings": 2}


def run(parameters, feedback=None, context=None):
    import processing

    return processing.run(ALGORITHM, parameters, feedback=feedback or QgsProcessingFeedback(),
                          context=context)


def case_layer(case):
    """One feature per segment, in an integer field group where the case has groups."""
    layer = QgsVectorLayer("LineString?crs=EPSG:25832&field=group:integer", "case", "memory")
    items = []
    for k, (x0, y0, x1, y1) in enumerate(case["segments"]):
        feature = QgsFeature(layer.fields())
        feature.setGeometry(QgsGeometry.fromPolylineXY([QgsPointXY(x0, y0), QgsPointXY(x1, y1)]))
        feature.setAttributes([case["groups"][k] if "groups" in case else 0])
        items.append(feature)
    assert layer.dataProvider().addFeatures(items)
    return layer


def case_parameters(case):
    options = case["options"]
    parameters = dict(NODE=NODE[options.get("node")], OUTPUT="TEMPORARY_OUTPUT")
    if "decimals" in options:
        parameters.update(MATCHING=1, DECIMALS=options["decimals"])
    if "tolerance" in options:
        parameters.update(MATCHING=2, TOLERANCE=options["tolerance"])
    if options.get("keep_lines"):
        parameters["LINES"] = "TEMPORARY_OUTPUT"
    if "groups" in case:
        parameters["GROUP_BY"] = ["group"]
    return parameters


def rings(geometry):
    return [[[p.x(), p.y()] for p in ring] for ring in geometry.asPolygon()]


@pytest.mark.parametrize("case", CASES, ids=lambda case: case["name"])
def test_the_algorithm_gives_the_tables_polygons(qgis, case):
    results = run(dict(case_parameters(case), INPUT=case_layer(case)))
    layer = results["OUTPUT"]
    assert layer.wkbType() == QgsWkbTypes.Polygon and layer.crs().authid() == "EPSG:25832"
    assert [rings(f.geometry()) for f in layer.getFeatures()] == case["polygons"]
    if "groups" in case:
        assert [f["group"] for f in layer.getFeatures()] == case["polygon_groups"]
    assert (results["POLYGONS"], results["HOLES"], results["DANGLES"], results["CUT_EDGES"]) == \
        (len(case["polygons"]), case["holes"], case["dangles"], case["cut_edges"])
    if "LINES" in results:
        lines = [[[p.x(), p.y()] for p in f.geometry().asPolyline()]
                 for f in results["LINES"].getFeatures()]
        assert lines == case["lines"]
    else:
        assert "lines" not in case


LOG = {
    "a hole and the island that fills it":
        "8 segments of 8 features made into 2 polygons with 1 hole; 0 dangles and 0 cut edges "
        "bound no face.",
    "a bridge and a dangle kept as lines":
        "10 segments of 10 features made into 2 polygons with 0 holes; 1 dangle and 1 cut edge "
        "bound no face, kept as 2 lines.",
}


@pytest.mark.parametrize("name", LOG)
def test_the_log_counts_in_words_that_agree(qgis, name):
    case = next(c for c in CASES if c["name"] == name)
    feedback = Log()
    run(dict(case_parameters(case), INPUT=case_layer(case)), feedback)
    assert LOG[name] in feedback.text


def floor_plan(path):
    """Two floors of the same plan (a field floor; Z the floor's height) as
    walls in shuffled order: a hall split by a wall whose ends lie on the
    outer walls' interiors, a pillar in one room (a hole, and a polygon of
    its own), a door stub (a dangle) and a pipe between the pillar and the
    wall (a cut edge)."""
    walls = [(0, 0, 10, 0), (10, 0, 10, 6), (10, 6, 0, 6), (0, 6, 0, 0), (4, 0, 4, 6),
             (6, 2, 7, 2), (7, 2, 7, 3), (7, 3, 6, 3), (6, 3, 6, 2), (4, 3, 3, 3),
             (7, 3, 10, 3)]
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(25832)
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = dataset.CreateLayer("walls", srs, ogr.wkbLineString25D)
    for name, kind in (("floor", ogr.OFTInteger), ("wall", ogr.OFTString)):
        layer.CreateField(ogr.FieldDefn(name, kind))
    order = [7, 2, 10, 0, 5, 9, 1, 4, 8, 3, 6]
    for floor in (1, 2):
        for k in order:
            x0, y0, x1, y1 = walls[k]
            z = 3.0 * floor
            feature = ogr.Feature(layer.GetLayerDefn())
            feature.SetGeometry(ogr.CreateGeometryFromWkt(
                f"LINESTRING Z ({x0} {y0} {z}, {x1} {y1} {z + k / 10})"))
            feature.SetField("floor", floor)
            feature.SetField("wall", f"w{floor}.{k}")
            layer.CreateFeature(feature)
    dataset = None
    return path


@pytest.fixture(scope="module")
def plan(qgis, tmp_path_factory):
    return floor_plan(tmp_path_factory.mktemp("plan") / "plan.gpkg")


def tool_polygons(source, output, options, keep_lines=False):
    args = [str(TOOL), str(source), "-o", str(output), "--polygons",
            "--node", options.get("node", "ends")]
    if options.get("GROUP_BY"):
        args += ["--group-by", ",".join(options["GROUP_BY"])]
    if options.get("KEEP_FIRST"):
        args += ["--keep", "first"]
    if options.get("COLLECT"):
        args.append("--collect")
    if keep_lines:
        args.append("--keep-lines")
    subprocess.run(args, check=True, capture_output=True)
    return QgsVectorLayer(str(output), "tool", "ogr")


OPTIONS = {
    "grouped by floor, first wall kept": dict(GROUP_BY=["floor"], KEEP_FIRST=True),
    "a multi-polygon per floor": dict(GROUP_BY=["floor"], KEEP_FIRST=True, COLLECT=True),
    "floors not apart": {},
}
WRITERS = {
    "polyjoin's": ["gpkg", "shp", "fgb", "geojson"],
    "GDAL's Python bindings": ["gpkg"],  # where the module has no GDAL writer
}


@pytest.mark.parametrize("writer,extension",
                         [(w, e) for w, extensions in WRITERS.items() for e in extensions])
@pytest.mark.parametrize("options_name", OPTIONS)
def test_a_file_output_holds_what_the_tool_writes(plan, tmp_path, monkeypatch, writer, extension,
                                                  options_name):
    import polyjoin

    options = OPTIONS[options_name]
    if writer != "polyjoin's":
        monkeypatch.delattr(polyjoin._core, "write_gis", raising=False)
    expected = contents(tool_polygons(plan, tmp_path / f"tool.{extension}", options))
    target = tmp_path / f"plugin.{extension}"
    feedback = Log()
    results = run(dict(options, INPUT=str(plan), NODE=1, OUTPUT=str(target)), feedback)
    assert f"with {writer}" in feedback.text and results["OUTPUT"] == str(target)
    if extension == "geojson":
        assert target.read_bytes() == (tmp_path / "tool.geojson").read_bytes()
    got = contents(QgsVectorLayer(str(target), "plugin", "ogr"))
    assert got == expected, (options_name, extension)
    assert "Polygon" in got["type"] and got["crs"] == "EPSG:25832"
    grouped = bool(options.get("GROUP_BY"))
    # Two rooms and a pillar a floor; the pillar is a hole of its room.
    assert (results["POLYGONS"], results["HOLES"], results["DANGLES"],
            results["CUT_EDGES"]) == (6, 2, 2, 2) if grouped else (3, 1, 1, 1)
    assert len(got["rows"]) == (2 if options.get("COLLECT") else 6 if grouped else 3)


@pytest.mark.parametrize("output", ["TEMPORARY_OUTPUT", "gpkg"])
def test_kept_lines_are_the_tool_s_in_a_layer_of_their_own(plan, tmp_path, output):
    options = OPTIONS["a multi-polygon per floor"]
    tool = contents(tool_polygons(plan, tmp_path / "tool.gpkg", options, keep_lines=True))
    # The WKB type's 2-D code: 6 MultiPolygon, 5 MultiLineString.
    kinds = [int.from_bytes(wkb[1:5], "little") % 1000 for wkb, _ in tool["rows"]]
    polygons = [row for row, kind in zip(tool["rows"], kinds) if kind == 6]
    lines = [row for row, kind in zip(tool["rows"], kinds) if kind == 5]
    assert len(polygons) == 2 and len(lines) == 2
    targets = {name: output if output == "TEMPORARY_OUTPUT" else str(tmp_path / f"{name}.gpkg")
               for name in ("OUTPUT", "LINES")}
    results = run(dict(options, INPUT=str(plan), NODE=1, **targets))
    got = {}
    for name in targets:
        layer = results[name]
        layer = layer if isinstance(layer, QgsVectorLayer) else QgsVectorLayer(layer, name, "ogr")
        got[name] = contents(layer)
    assert got["OUTPUT"]["rows"] == polygons and got["LINES"]["rows"] == lines
    assert (got["OUTPUT"]["type"], got["LINES"]["type"]) == ("MultiPolygonZ", "MultiLineStringZ")
    assert got["OUTPUT"]["fields"] == got["LINES"]["fields"] == tool["fields"]


def test_lines_that_enclose_nothing_give_no_polygons_and_their_lines(qgis):
    # Collected, the one group's lines are the only collection: it is a line's.
    case = {"segments": [[0, 0, 1, 0], [1, 0, 1, 1], [5, 5, 6, 6]]}
    feedback = Log()
    results = run(dict(INPUT=case_layer(case), COLLECT=True, OUTPUT="TEMPORARY_OUTPUT",
                       LINES="TEMPORARY_OUTPUT"), feedback)
    assert results["OUTPUT"].featureCount() == 0 and results["POLYGONS"] == 0
    assert results["OUTPUT"].wkbType() == QgsWkbTypes.MultiPolygon
    lines = [f.geometry().asWkt() for f in results["LINES"].getFeatures()]
    assert lines == ["MultiLineString ((0 0, 1 0, 1 1),(5 5, 6 6))"]
    assert "made into 0 polygons with 0 holes in 0 multi-polygons; 3 dangles" in feedback.text


@pytest.fixture(scope="module")
def grid_layer(qgis):
    """A grid of 120 by 120 cells, one feature per unit segment: 14,400
    polygons to make and write."""
    layer = QgsVectorLayer("LineString?crs=EPSG:25832", "grid", "memory")
    items = []
    for i in range(121):
        for j in range(120):
            for a, b in (((j, i), (j + 1, i)), ((i, j), (i, j + 1))):
                feature = QgsFeature()
                feature.setGeometry(QgsGeometry.fromPolylineXY([QgsPointXY(*a), QgsPointXY(*b)]))
                items.append(feature)
    assert layer.dataProvider().addFeatures(items)
    return layer


# Progress: reading to 40, polygons at 60, then the outputs: a memory
# layer's features in batches to 90, files written whole at 90.
CANCELLED = {
    "reading": (10, {"OUTPUT": "out.gpkg"}),
    "making a memory layer's features": (70, {"OUTPUT": "TEMPORARY_OUTPUT"}),
    "writing a GeoPackage": (90, {"OUTPUT": "out.gpkg"}),
    "writing polygons and lines through GDAL's bindings": (
        90, {"OUTPUT": "out.gpkg", "LINES": "lines.shp"}),
}


@pytest.mark.parametrize("stage", CANCELLED)
def test_cancelling_leaves_no_output(grid_layer, tmp_path, stage):
    mark, targets = CANCELLED[stage]
    targets = {k: v if v == "TEMPORARY_OUTPUT" else str(tmp_path / v) for k, v in targets.items()}
    feedback = CancelAt(mark)
    context = QgsProcessingContext()
    results = run(dict(targets, INPUT=grid_layer), feedback, context)
    assert feedback.isCanceled(), stage
    assert "OUTPUT" not in results and not list(tmp_path.iterdir()), stage
    assert not context.layersToLoadOnCompletion(), stage


REFUSED = {
    "decimals with a tolerance matching": (dict(MATCHING=2, DECIMALS=3),
                                           "Decimals (3) given, but end points match"),
    "an unknown group field": (dict(GROUP_BY=["storey"]), "No field 'storey' in the input"),
    "the lines into the polygons' file": (dict(LINES="out.gpkg"),
                                          "The polygons and the lines are both to be written"),
    "an output folder that is not there": (dict(OUTPUT="missing/out.gpkg"),
                                           "missing does not exist"),
    "a point layer": (dict(INPUT="points"), "The input layer is a point layer; building "
                                            "polygons needs a line layer"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_bad_parameters_are_refused_before_reading(plan, tmp_path, case):
    given, message = REFUSED[case]
    parameters = dict(INPUT=str(plan), OUTPUT="out.gpkg")
    parameters.update(given)
    if parameters["INPUT"] == "points":
        parameters["INPUT"] = QgsVectorLayer("Point?crs=EPSG:25832", "points", "memory")
    for name in ("OUTPUT", "LINES"):
        if name in parameters:
            parameters[name] = str(tmp_path / parameters[name])
    feedback = Log()
    with pytest.raises(QgsProcessingException) as error:
        run(parameters, feedback)
    assert message in str(error.value) and "Read " not in feedback.text
    assert not list(tmp_path.iterdir())


def test_the_help_is_plain_text_and_the_help_button_opens_the_plugin_s_page(qgis):
    algorithm = QgsApplication.processingRegistry().algorithmById(ALGORITHM)
    text = algorithm.shortHelpString()
    assert "<" not in text and ">" not in text and len(text.split("\n")) > 3
    page = pathlib.Path(QUrl(algorithm.helpUrl()).toLocalFile())
    assert page.is_file() and 'id="polygons"' in page.read_text()
    assert QUrl(algorithm.helpUrl()).fragment() == "polygons"
