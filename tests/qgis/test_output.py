"""Where the polylines go: files of the formats the plugin writes itself
(against the tool's files of the same options), one multi-line per group,
the closed field, the output loaded into the project as the dialog loads
it, and outputs that cannot be written, refused before any reading."""
import json

import pytest
from qgis.core import (
    QgsProcessingContext,
    QgsProcessingOutputLayerDefinition,
    QgsProject,
    QgsVectorLayer,
)

from test_algorithm import Log, contents, memory_layer, run, tool_run, walk_features

OPTIONS = {
    "group, keep, provenance": dict(GROUP_BY=["name", "kind"], KEEP_FIRST=True, PROVENANCE=True),
    "collect by group, keep": dict(GROUP_BY=["name", "kind"], KEEP_FIRST=True, COLLECT=True),
    "collect all, split": dict(COLLECT=True, SPLIT_AT_JUNCTIONS=True),
}


@pytest.fixture(scope="module")
def pieces(qgis, tmp_path_factory):
    from test_algorithm import write_geopackage

    folder = tmp_path_factory.mktemp("pieces")
    features = walk_features(seed=11)
    return features, write_geopackage(folder / "pieces.gpkg", features)


WRITERS = {
    "polyjoin's": ["gpkg", "shp", "fgb", "geojson"],
    # Where the module has no GDAL writer.
    "GDAL's Python bindings": ["gpkg", "shp", "fgb"],
}


@pytest.mark.parametrize("writer,extension",
                         [(w, e) for w, extensions in WRITERS.items() for e in extensions])
@pytest.mark.parametrize("options_name", OPTIONS)
def test_a_file_output_holds_what_the_tool_writes(pieces, tmp_path, monkeypatch, writer,
                                                  extension, options_name):
    import polyjoin

    _, source = pieces
    options = OPTIONS[options_name]
    if writer != "polyjoin's":
        monkeypatch.delattr(polyjoin._core, "write_gis", raising=False)
    expected = tool_run(source, tmp_path / f"tool.{extension}", options)
    target = tmp_path / f"plugin.{extension}"
    feedback = Log()
    results = run(dict(options, INPUT=str(source), OUTPUT=str(target)), feedback)
    assert f"with {writer}" in feedback.text
    assert results["OUTPUT"] == str(target)
    got = QgsVectorLayer(str(target), "plugin", "ogr")
    if extension == "geojson":  # the module's own writer: the tool's bytes
        assert target.read_bytes() == (tmp_path / "tool.geojson").read_bytes()
    assert contents(got) == contents(expected), (options_name, extension)
    if extension != "shp":  # a Shapefile's lines are all MultiLineStrings to QGIS
        assert ("Multi" in contents(got)["type"]) == bool(options.get("COLLECT"))
    assert sorted(p.name for p in tmp_path.iterdir() if p.stem == "plugin") == \
        sorted(p.name.replace("tool", "plugin") for p in tmp_path.iterdir() if p.stem == "tool")


def test_collect_into_memory_gives_the_tool_s_multi_lines(pieces, tmp_path):
    features, source = pieces
    options = OPTIONS["collect by group, keep"]
    expected = contents(tool_run(source, tmp_path / "tool.gpkg", options))
    feedback = Log()
    results = run(dict(options, INPUT=memory_layer(features), OUTPUT="TEMPORARY_OUTPUT"), feedback)
    got = contents(results["OUTPUT"])
    assert got["type"] == "MultiLineStringZM" and got["rows"] == expected["rows"]
    groups = len(expected["rows"])
    assert f"polylines in {groups} multi-lines" in feedback.text and groups > 4


def closed_chain_layer(with_own_closed_field):
    """A ring of three features and an open line of one, with a field named
    closed when asked."""
    fields = "&field=closed:string" if with_own_closed_field else ""
    layer = QgsVectorLayer(f"LineString?crs=EPSG:25832&field=name:string{fields}", "ring",
                           "memory")
    from qgis.core import QgsFeature, QgsGeometry

    items = []
    for k, wkt in enumerate(("LINESTRING (0 0,1 0)", "LINESTRING (1 0,1 1)",
                             "LINESTRING (1 1,0 0)", "LINESTRING (5 5,6 6)")):
        feature = QgsFeature(layer.fields())
        feature.setGeometry(QgsGeometry.fromWkt(wkt))
        feature.setAttributes(["a", "own"] if with_own_closed_field else ["a"])
        items.append(feature)
    assert layer.dataProvider().addFeatures(items)
    return layer


CLOSED_FIELD = {
    "into memory": (False, "TEMPORARY_OUTPUT", "closed"),
    "into a GeoPackage": (False, "out.gpkg", "closed"),
    "beside an input field named closed": (True, "out.gpkg", "closed_"),
}


@pytest.mark.parametrize("case", CLOSED_FIELD)
def test_the_closed_field_tells_each_polyline_s_ends(qgis, tmp_path, case):
    own, name, field = CLOSED_FIELD[case]
    target = name if name == "TEMPORARY_OUTPUT" else str(tmp_path / name)
    results = run(dict(INPUT=closed_chain_layer(own), KEEP_FIRST=True, CLOSED_FIELD=True,
                       OUTPUT=target))
    layer = results["OUTPUT"]
    layer = layer if isinstance(layer, QgsVectorLayer) else QgsVectorLayer(layer, "out", "ogr")
    got = [(f.geometry().asPolyline()[0] == f.geometry().asPolyline()[-1], f[field])
           for f in layer.getFeatures()]
    assert got == [(True, True), (False, False)], case
    if own:
        assert [f["closed"] for f in layer.getFeatures()] == ["own", "own"]
    assert results["CLOSED"] == 1


def test_collect_with_a_closed_field_or_provenance_is_refused_before_reading(qgis, tmp_path):
    from qgis.core import QgsProcessingException

    for extra, message in ((dict(CLOSED_FIELD=True), "choose one of the two"),
                           (dict(PROVENANCE=True), "provenance")):
        feedback = Log()
        with pytest.raises(QgsProcessingException) as error:
            run(dict(extra, INPUT=closed_chain_layer(False), COLLECT=True,
                     OUTPUT=str(tmp_path / "out.gpkg")), feedback)
        assert message in str(error.value) and "Read " not in feedback.text
        assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("output", ["TEMPORARY_OUTPUT", "out.gpkg", "out.geojson"])
def test_the_output_loads_into_the_project_as_the_dialog_loads_it(qgis, tmp_path, output):
    """The dialog loads every layer the run listed, and reports any that
    does not load as not correctly generated."""
    from processing.gui.Postprocessing import handleAlgorithmResults
    from qgis.core import QgsApplication

    project = QgsProject.instance()
    target = output if output == "TEMPORARY_OUTPUT" else str(tmp_path / output)
    parameters = dict(INPUT=closed_chain_layer(False),
                      OUTPUT=QgsProcessingOutputLayerDefinition(target, project))
    context = QgsProcessingContext()
    context.setProject(project)
    feedback = Log()
    algorithm = QgsApplication.processingRegistry().createAlgorithmById("polyjoin:joinsegments")
    # As the dialog runs it: the results stay in the context for the loading.
    results, ok = algorithm.run(parameters, context, feedback)
    assert ok, feedback.text
    loading = dict(context.layersToLoadOnCompletion())
    assert len(loading) == 1, list(loading)
    before = set(project.mapLayers())
    loaded = handleAlgorithmResults(algorithm, context, feedback, parameters=parameters)
    assert loaded, feedback.text
    added = [project.mapLayer(i) for i in set(project.mapLayers()) - before]
    assert [layer.featureCount() for layer in added] == [2]
    for layer in added:
        project.removeMapLayer(layer.id())


UNWRITABLE = {
    "a folder that does not exist": ("missing/out.gpkg", "its folder {tmp}/missing does not exist"),
    "a folder": ("folder.gpkg", "it is a folder"),
    "a folder that does not exist, through QGIS's writer": (
        "missing/out.kml", "its folder {tmp}/missing does not exist"),
}


@pytest.mark.parametrize("case", UNWRITABLE)
def test_an_output_that_cannot_be_written_is_refused_before_reading(qgis, tmp_path, case):
    from qgis.core import QgsProcessingException

    name, message = UNWRITABLE[case]
    (tmp_path / "folder.gpkg").mkdir()
    feedback = Log()
    with pytest.raises(QgsProcessingException) as error:
        run(dict(INPUT=closed_chain_layer(False), OUTPUT=str(tmp_path / name)), feedback)
    assert message.format(tmp=tmp_path) in str(error.value), str(error.value)
    assert "Read " not in feedback.text


def test_a_geojson_output_keeps_the_tool_s_own_members(qgis, tmp_path):
    """index and closed in every feature, provenance as arrays."""
    target = tmp_path / "out.geojson"
    run(dict(INPUT=closed_chain_layer(False), PROVENANCE=True, OUTPUT=str(target)))
    features = json.loads(target.read_text())["features"]
    assert [f["properties"]["closed"] for f in features] == [True, False]
    assert features[0]["properties"]["segments"] == [2, 0, 1]


@pytest.mark.parametrize("writer", WRITERS)
def test_values_of_every_kind_reach_a_geopackage_as_the_tool_writes_them(qgis, tmp_path,
                                                                        monkeypatch, writer):
    """Booleans, date-times with an offset, times (text in a GeoPackage),
    bytes, lists and large integers, some NULL."""
    import polyjoin
    from qgis.core import QgsCoordinateTransformContext, QgsVectorFileWriter

    from test_group_rule import kinds_layer

    layer, _ = kinds_layer()
    source = str(tmp_path / "kinds.gpkg")
    error = QgsVectorFileWriter.writeAsVectorFormatV3(
        layer, source, QgsCoordinateTransformContext(), QgsVectorFileWriter.SaveVectorOptions())
    assert error[0] == QgsVectorFileWriter.NoError, error
    if writer != "polyjoin's":
        monkeypatch.delattr(polyjoin._core, "write_gis", raising=False)
    options = dict(GROUP_BY=["flag"], KEEP_FIRST=True, PROVENANCE=True)
    expected = contents(tool_run(source, tmp_path / "tool.gpkg", options))
    feedback = Log()
    results = run(dict(options, INPUT=source, OUTPUT=str(tmp_path / "plugin.gpkg")), feedback)
    assert f"with {writer}" in feedback.text
    got = contents(QgsVectorLayer(results["OUTPUT"], "plugin", "ogr"))
    assert got == expected and len(got["rows"]) == 2


REPLACED = {
    # an older dataset's file that must not outlive it
    "a GeoPackage's SQLite log": ("out.gpkg", "out.gpkg-wal"),
    "a Shapefile's spatial index": ("out.shp", "out.qix"),
}


@pytest.mark.parametrize("case", REPLACED)
def test_a_file_output_replaces_all_of_an_older_one(qgis, tmp_path, case):
    name, stale = REPLACED[case]
    target = tmp_path / name
    run(dict(INPUT=closed_chain_layer(False), SPLIT_AT_JUNCTIONS=True, OUTPUT=str(target)))
    (tmp_path / stale).write_bytes(b"of the older file")
    results = run(dict(INPUT=closed_chain_layer(False), OUTPUT=str(target)))
    assert not (tmp_path / stale).exists(), case
    assert QgsVectorLayer(results["OUTPUT"], "out", "ogr").featureCount() == 2
    assert not [p for p in tmp_path.iterdir() if "partial" in p.name]
