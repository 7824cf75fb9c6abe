"""The Processing algorithm against the command-line tool: the same
polylines, vertices (bit for bit, with Z and M), attributes and CRS for every
option set, through both readers (GDAL's stream for GeoPackages and
Shapefiles, QGIS's iterator for memory layers and filtered ones), into memory
and into a GeoPackage; curves, collections and 2-D lines meeting 3-D ones;
selections, the background task the dialog runs, cancelling; and what it
refuses: unusable input, text a Shapefile would cut, a missing module."""
import subprocess
import sys

import numpy as np
import pytest
from osgeo import gdal, ogr, osr
from qgis.core import (
    QgsFeature,
    QgsGeometry,
    QgsPointXY,
    QgsProcessingContext,
    QgsProcessingException,
    QgsProcessingFeatureSourceDefinition,
    QgsProcessingFeedback,
    QgsProject,
    QgsVectorLayer,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QVariant

from conftest import TOOL

ALGORITHM = "polyjoin:joinsegments"
NAMES = ["main", "", None, "side"]  # NULL and the empty text are different groups
KINDS = [1, 2, None]


def walk_features(seed, count=120, jitter=0.0):
    """Lines of one to three unit steps on a small lattice near UTM
    coordinates, some as two-part MultiLineStrings, in random order and
    direction, with Z, M and attributes that have NULLs."""
    rng = np.random.default_rng(seed)
    moves = np.array([(1, 0), (-1, 0), (0, 1), (0, -1)])
    features = []
    for k in range(count):
        parts = []
        for _ in range(1 + (rng.random() < 0.2)):
            p = rng.integers(0, 6, 2)
            points = [p]
            for _ in range(rng.integers(1, 4)):
                points.append(np.clip(points[-1] + moves[rng.integers(4)], 0, 5))
            xy = np.array(points, dtype=np.float64) * 10 + (500000.25, 5000000.75)
            xy += rng.uniform(-jitter, jitter, xy.shape)
            if rng.random() < 0.5:
                xy = xy[::-1]
            parts.append([(x, y, float(rng.integers(0, 100)), float(k)) for x, y in xy.tolist()])
        features.append(dict(
            parts=parts, name=NAMES[rng.integers(len(NAMES))], kind=KINDS[rng.integers(len(KINDS))],
            width=float(rng.integers(0, 8)) / 4, day=f"2024-01-{1 + k % 28:02d}"))
    return features


def write_geopackage(path, features):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(25832)
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = dataset.CreateLayer("pieces", srs, ogr.wkbMultiLineStringZM)
    for name, kind in (("name", ogr.OFTString), ("kind", ogr.OFTInteger), ("width", ogr.OFTReal),
                       ("day", ogr.OFTDate)):
        layer.CreateField(ogr.FieldDefn(name, kind))
    for f in features:
        feature = ogr.Feature(layer.GetLayerDefn())
        wkt = "MULTILINESTRING ZM (" + ", ".join(
            "(" + ", ".join(" ".join(repr(c) for c in point) for point in part) + ")"
            for part in f["parts"]) + ")"
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        for field in ("name", "kind", "width", "day"):
            if f[field] is None:
                feature.SetFieldNull(field)
            else:
                feature.SetField(field, f[field])
        layer.CreateFeature(feature)
    dataset = None
    return path


def memory_layer(features):
    layer = QgsVectorLayer("MultiLineStringZM?crs=EPSG:25832&field=name:string&field=kind:integer"
                           "&field=width:double&field=day:date", "pieces", "memory")
    items = []
    for f in features:
        feature = QgsFeature(layer.fields())
        wkt = "MultiLineStringZM (" + ", ".join(
            "(" + ", ".join(" ".join(repr(c) for c in point) for point in part) + ")"
            for part in f["parts"]) + ")"
        feature.setGeometry(QgsGeometry.fromWkt(wkt))
        feature.setAttributes([QVariant() if f[k] is None else f[k]
                               for k in ("name", "kind", "width")] + [f["day"]])
        items.append(feature)
    assert layer.dataProvider().addFeatures(items)
    return layer


def tool_run(source, output, options):
    args = [str(TOOL), str(source), "-o", str(output)]
    if options.get("MATCHING") == 1:
        args += ["--decimals", str(options["DECIMALS"])]
    if options.get("MATCHING") == 2:
        args += ["--tolerance", repr(options["TOLERANCE"])]
    for key, flag in (("DIRECTED", "--directed"), ("SPLIT_AT_JUNCTIONS", "--split-at-junctions"),
                      ("PROVENANCE", "--provenance"), ("COLLECT", "--collect")):
        if options.get(key):
            args.append(flag)
    if options.get("GROUP_BY"):
        args += ["--group-by", ",".join(options["GROUP_BY"])]
    if options.get("KEEP_FIRST"):
        args += ["--keep", "first"]
    subprocess.run(args, check=True, capture_output=True)
    return QgsVectorLayer(str(output), "tool", "ogr")


def plain(value):
    return None if value is None or (isinstance(value, QVariant) and value.isNull()) else value


def contents(layer):
    """What must agree: field names, CRS, geometry type, and per feature in
    order its geometry's WKB and attribute values (the file's own fid aside)."""
    names = [n for n in layer.fields().names() if n != "fid"]
    rows = []
    for feature in layer.getFeatures():
        rows.append((bytes(feature.geometry().asWkb()),
                     [plain(feature[n]) for n in names]))
    return dict(fields=names, crs=layer.crs().authid(),
                type=QgsWkbTypes.displayString(layer.wkbType()), rows=rows)


def run(parameters, feedback=None, context=None):
    import processing

    return processing.run(ALGORITHM, parameters, feedback=feedback or QgsProcessingFeedback(),
                          context=context)


class Log(QgsProcessingFeedback):
    def __init__(self):
        super().__init__()
        self.text = ""

    def pushInfo(self, info):  # noqa: N802 (QGIS's name)
        self.text += info + "\n"

    def pushWarning(self, warning):  # noqa: N802
        self.text += warning + "\n"

    def reportError(self, error, fatalError=False):  # noqa: N802
        self.text += error + "\n"


OPTION_SETS = {
    "exact": {},
    "decimals 1": dict(MATCHING=1, DECIMALS=1),
    "tolerance": dict(MATCHING=2, TOLERANCE=0.01),
    "directed, split at junctions": dict(DIRECTED=True, SPLIT_AT_JUNCTIONS=True),
    "group by two fields with NULLs": dict(GROUP_BY=["name", "kind"]),
    "group, keep, provenance, split": dict(GROUP_BY=["name", "kind"], KEEP_FIRST=True,
                                           PROVENANCE=True, SPLIT_AT_JUNCTIONS=True),
    "keep and provenance without groups": dict(KEEP_FIRST=True, PROVENANCE=True),
    "tolerance, group, keep, directed": dict(MATCHING=2, TOLERANCE=0.01, GROUP_BY=["kind"],
                                             KEEP_FIRST=True, DIRECTED=True),
}


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    folder = tmp_path_factory.mktemp("data")
    features = {"plain": walk_features(seed=5), "jittered": walk_features(seed=6, jitter=0.003)}
    files = {k: write_geopackage(folder / f"{k}.gpkg", v) for k, v in features.items()}
    return features, files


INPUT_KINDS = ["geopackage into geopackage", "memory into memory",
               "filtered geopackage (QGIS's iterator) into memory", "shapefile into memory"]


@pytest.mark.parametrize("input_kind", INPUT_KINDS)
@pytest.mark.parametrize("options_name", OPTION_SETS)
def test_the_algorithm_gives_what_the_tool_gives(qgis, data, options_name, input_kind, tmp_path):
    features, files = data
    options = OPTION_SETS[options_name]
    which = "jittered" if options.get("MATCHING") else "plain"
    read = files[which]
    if input_kind.startswith("shapefile"):  # its own FIDs, from 0: the tool reads it too
        read = tmp_path / "pieces.shp"
        gdal.VectorTranslate(str(read), str(files[which]), format="ESRI Shapefile")
    expected = contents(tool_run(read, tmp_path / "tool.gpkg", options))
    if input_kind.startswith("shapefile"):
        source, output = str(read), "TEMPORARY_OUTPUT"
    elif input_kind.startswith("geopackage"):
        source, output = str(files[which]), str(tmp_path / "plugin.gpkg")
    elif input_kind.startswith("memory"):
        source, output = memory_layer(features[which]), "TEMPORARY_OUTPUT"
    else:
        # A filter that keeps everything, but sends the reading through QGIS.
        source, output = QgsVectorLayer(str(files[which]), "filtered", "ogr"), "TEMPORARY_OUTPUT"
        assert source.setSubsetString('"fid" > 0')
    feedback = Log()
    results = run(dict(options, INPUT=source, OUTPUT=output), feedback)
    through_qgis = input_kind.startswith(("memory", "filtered"))
    reader = "QGIS's feature iterator" if through_qgis else "GDAL's"
    assert f"features through {reader}" in feedback.text
    layer = results["OUTPUT"]
    layer = layer if isinstance(layer, QgsVectorLayer) else QgsVectorLayer(layer, "out", "ogr")
    got = contents(layer)
    assert got["crs"] == "EPSG:25832" and got["type"] == "LineStringZM"
    assert got == expected, f"{options_name}, {input_kind}"
    assert results["POLYLINES"] == len(expected["rows"])
    lines = [f.geometry().asPolyline() for f in layer.getFeatures()]
    closed = sum(line[0] == line[-1] for line in lines)  # x and y only
    assert 0 < results["CLOSED"] == closed
    if options.get("GROUP_BY") == ["name", "kind"] and not input_kind.startswith("shapefile"):
        # The data has groups of NULL names, of empty names and of NULL kinds,
        # which the tool keeps apart: NULL equals NULL only. (dBASE has no
        # NULL text: a Shapefile holds both as empty.)
        keys = {tuple(r[1][:2]) for r in got["rows"]}
        assert {None, ""} <= {k[0] for k in keys} and None in {k[1] for k in keys}


@pytest.mark.parametrize("options_name", ["exact", "group, keep, provenance, split"])
def test_selected_features_only_read_alike_from_file_and_memory(qgis, data, options_name):
    features, files = data
    options = OPTION_SETS[options_name]
    outputs = []
    for layer in (QgsVectorLayer(str(files["plain"]), "file", "ogr"),
                  memory_layer(features["plain"])):
        QgsProject.instance().addMapLayer(layer)
        layer.selectByIds([f.id() for f in layer.getFeatures() if f.id() % 3 != 0])
        definition = QgsProcessingFeatureSourceDefinition(layer.id(), True)
        feedback = Log()
        output = run(dict(options, INPUT=definition, OUTPUT="TEMPORARY_OUTPUT"), feedback)
        outputs.append(contents(output["OUTPUT"]))
        reader = "GDAL's" if layer.providerType() == "ogr" else "QGIS's"
        assert f"{len(layer.selectedFeatureIds())} features through {reader}" in feedback.text
        QgsProject.instance().removeMapLayer(layer.id())
    assert outputs[0] == outputs[1]
    everything = run(dict(options, INPUT=str(files["plain"]), OUTPUT="TEMPORARY_OUTPUT"))
    everything = contents(everything["OUTPUT"])
    assert outputs[0]["rows"] != everything["rows"]


class CancelAt(QgsProcessingFeedback):
    """Cancels once progress passes a mark, as a user pressing Cancel would."""

    def __init__(self, mark):
        super().__init__()
        self.mark = mark
        self.progressChanged.connect(self._check)

    def _check(self, progress):
        if progress >= self.mark and not self.isCanceled():
            self.cancel()


@pytest.fixture(scope="module")
def large_layer(qgis):
    """100,000 one-segment features along rows, neighbours in different
    groups, so that each is a polyline of its own and making them takes a
    while."""
    layer = QgsVectorLayer("LineString?crs=EPSG:25832&field=name:string", "large", "memory")
    items = []
    for i in range(100_000):
        feature = QgsFeature()
        x, y = i % 700, i // 700
        feature.setGeometry(QgsGeometry.fromPolylineXY([QgsPointXY(x, y), QgsPointXY(x + 1, y)]))
        feature.setAttributes([f"n{i % 50}"])
        items.append(feature)
    assert layer.dataProvider().addFeatures(items)
    return layer


# Progress: reading to 40, joining to 60, then making the output to 100: a
# memory layer's features in batches of 4,096 (100,000 polylines put the
# last batch at 89.5), a file by the module's writer at once and 95 when
# written, by GDAL's bindings in batches of 8,192.
CANCELLED = {
    "reading": (10, "out.gpkg", {}),
    "writing a GeoPackage": (70, "out.gpkg", {}),
    "writing a Shapefile": (95, "out.shp", {}),
    "writing a GeoPackage through GDAL's bindings": (70, "out.gpkg", dict(CLOSED_FIELD=True)),
    "the last batch of a memory layer's features": (89, "TEMPORARY_OUTPUT", {}),
}


@pytest.mark.parametrize("stage", CANCELLED)
def test_cancelling_leaves_no_output(large_layer, tmp_path, stage):
    mark, name, options = CANCELLED[stage]
    target = name if name == "TEMPORARY_OUTPUT" else str(tmp_path / name)
    feedback = CancelAt(mark)
    context = QgsProcessingContext()
    results = run(dict(options, INPUT=large_layer, GROUP_BY=["name"], OUTPUT=target), feedback,
                  context)
    assert feedback.isCanceled(), stage
    assert "OUTPUT" not in results and not list(tmp_path.iterdir()), stage
    assert not context.layersToLoadOnCompletion(), stage


def mixed_layer(folder):
    """A GeoPackage layer of type GEOMETRY: lines, points, a polygon, a collection."""
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(folder / "mixed.gpkg"))
    layer = dataset.CreateLayer("mixed", None, ogr.wkbUnknown)
    for wkt in ("LINESTRING (0 0,1 0)", "POINT (5 5)", "POLYGON ((0 0,1 0,1 1,0 0))",
                "POINT (6 6)", "GEOMETRYCOLLECTION (LINESTRING (1 0,2 0),POINT (3 3))"):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        layer.CreateFeature(feature)
    dataset = None
    return str(folder / "mixed.gpkg")


REFUSED = {
    "point layer": (lambda _: QgsVectorLayer("Point?crs=EPSG:25832", "points", "memory"),
                    "is a point layer"),
    "polygon layer": (lambda _: QgsVectorLayer("Polygon?crs=EPSG:25832", "areas", "memory"),
                      "is a polygon layer"),
    "geometries that are not lines, when not skipped": (
        mixed_layer, "4 of 5 features have geometries that are not lines "
                     "(1 GeometryCollection holding a Point, 2 Point, 1 Polygon"),
    "empty line layer": (lambda _: QgsVectorLayer("LineString?crs=EPSG:25832", "empty", "memory"),
                         "has no line segments to join: it has no features"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_input_it_cannot_use_gets_a_message_and_no_output(qgis, case, tmp_path):
    make, message = REFUSED[case]
    target = tmp_path / "out.gpkg"
    with pytest.raises(QgsProcessingException) as error:
        run(dict(INPUT=make(tmp_path), SKIP_NON_LINES=False, OUTPUT=str(target)))
    text = str(error.value)
    assert message in text, text
    assert "Traceback" not in text and not target.exists()


@pytest.mark.parametrize("filtered", [False, True], ids=["GDAL's stream", "QGIS's iterator"])
def test_curves_and_collections_of_lines_join_as_the_tool_reads_them(qgis, tmp_path, filtered):
    path = tmp_path / "curves.gpkg"
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = dataset.CreateLayer("curves", None, ogr.wkbUnknown)
    for wkt in ("CIRCULARSTRING (0 0,1 1,2 0)", "LINESTRING (2 0,3 0)",
                "COMPOUNDCURVE ((3 0,4 0),CIRCULARSTRING (4 0,5 1,6 0))",
                "GEOMETRYCOLLECTION (LINESTRING (6 0,7 0),MULTILINESTRING ((7 0,8 0)))",
                "MULTICURVE ((9 9,8 0))"):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        layer.CreateFeature(feature)
    dataset = None
    expected = contents(tool_run(path, tmp_path / "tool.gpkg", {}))
    source = QgsVectorLayer(str(path), "curves", "ogr")
    if filtered:
        assert source.setSubsetString('"fid" > 0')
    got = contents(run(dict(INPUT=source, OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"])
    assert len(expected["rows"]) == 1 and len(expected["rows"][0][0]) > 9 + 16 * 20  # stroked arcs
    assert got["rows"] == expected["rows"]


def algorithm_folder():
    """The installed plugin's folder."""
    import pathlib

    from qgis.core import QgsApplication

    algorithm = QgsApplication.processingRegistry().algorithmById(ALGORITHM)
    return pathlib.Path(sys.modules[type(algorithm).__module__].__file__).parent


def test_without_the_module_the_algorithm_says_what_to_install(qgis, monkeypatch, tmp_path):
    from qgis.core import QgsApplication

    monkeypatch.setitem(sys.modules, "polyjoin", None)  # import polyjoin raises ImportError
    algorithm = QgsApplication.processingRegistry().algorithmById(ALGORITHM)
    runnable, message = algorithm.canExecute()
    # What to install and where, for a user who has the zip alone.
    version = (algorithm_folder() / "metadata.txt").read_text().split("version=")[1].split()[0]
    assert not runnable and "polyjoin's sources" not in message
    assert f"the Python package polyjoin, version {version}" in message
    assert f"pip install --break-system-packages --no-build-isolation polyjoin-{version}" in message
    with pytest.raises(QgsProcessingException) as error:
        run(dict(INPUT=QgsVectorLayer("LineString?crs=EPSG:25832", "l", "memory"),
                 OUTPUT=str(tmp_path / "out.gpkg")))
    assert str(error.value) == message and not (tmp_path / "out.gpkg").exists()


def test_a_background_task_as_the_dialog_runs_gives_the_same_polylines(qgis, data, tmp_path):
    from qgis.core import QgsApplication, QgsProcessingAlgRunnerTask
    from qgis.PyQt.QtCore import QEventLoop, QTimer

    features, files = data
    layer = QgsVectorLayer(str(files["plain"]), "file", "ogr")
    QgsProject.instance().addMapLayer(layer)
    layer.selectByIds([f.id() for f in layer.getFeatures() if f.id() % 2])
    options = dict(OPTION_SETS["group, keep, provenance, split"],
                   INPUT=QgsProcessingFeatureSourceDefinition(layer.id(), True))
    expected = contents(run(dict(options, OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"])
    context = QgsProcessingContext()
    context.setProject(QgsProject.instance())
    algorithm = QgsApplication.processingRegistry().createAlgorithmById(ALGORITHM)
    feedback = Log()  # the task keeps a pointer to it, and to the context
    task = QgsProcessingAlgRunnerTask(algorithm, dict(options, OUTPUT=str(tmp_path / "out.gpkg")),
                                      context, feedback)
    loop, finished = QEventLoop(), {}
    task.executed.connect(lambda ok, results: (finished.update(ok=ok, results=results), loop.quit()))
    QgsApplication.taskManager().addTask(task)
    QTimer.singleShot(60_000, loop.quit)
    loop.exec_()
    QgsProject.instance().removeMapLayer(layer.id())
    assert finished.get("ok"), feedback.text
    got = contents(QgsVectorLayer(finished["results"]["OUTPUT"], "out", "ogr"))
    assert got == expected


def test_a_shapefile_gets_no_text_cut_short(qgis, tmp_path):
    layer = QgsVectorLayer("LineString?crs=EPSG:25832", "chain", "memory")
    items = []
    for i in range(100):  # one chain, whose fids take 291 bytes as text
        feature = QgsFeature()
        feature.setGeometry(QgsGeometry.fromPolylineXY([QgsPointXY(i, 0), QgsPointXY(i + 1, 0)]))
        items.append(feature)
    layer.dataProvider().addFeatures(items)
    target = tmp_path / "out.shp"
    with pytest.raises(QgsProcessingException) as error:
        run(dict(INPUT=layer, PROVENANCE=True, OUTPUT=str(target)))
    assert "Field fids of polyline 0 needs 291 bytes; a Shapefile holds 254" in str(error.value)
    assert not target.exists()
    results = run(dict(INPUT=layer, OUTPUT=str(target)))
    assert results["POLYLINES"] == 1 and QgsVectorLayer(str(target), "out", "ogr").featureCount() == 1


def test_two_d_lines_meeting_three_d_ones_take_z_as_the_tool_does(qgis, tmp_path):
    path = tmp_path / "mixed.gpkg"
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = dataset.CreateLayer("mixed", None, ogr.wkbUnknown)
    for wkt in ("LINESTRING (0 0,1 0)", "LINESTRING Z (1 0 5,2 0 6)", "LINESTRING (2 0,3 0)",
                "LINESTRING (5 5,6 6)", "LINESTRING Z (6 6 7,7 7 8)"):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        layer.CreateFeature(feature)
    dataset = None
    expected = contents(tool_run(path, tmp_path / "tool.gpkg", {}))
    got = contents(run(dict(INPUT=str(path), OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"])
    assert got["type"] == expected["type"] == "LineStringZ"

    def vertices(rows):  # as text, where NaN equals NaN
        return [repr(np.frombuffer(wkb[9:], np.float64).reshape(-1, 3).tolist()) for wkb, _ in rows]

    assert vertices(got["rows"]) == vertices(expected["rows"])
    assert "nan" in vertices(got["rows"])[1]  # the 2-D line that meets no 3-D one
