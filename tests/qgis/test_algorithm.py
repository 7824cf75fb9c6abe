"""The Processing algorithm against the command-line tool: the same
polylines, vertices (bit for bit, with Z and M), attributes and CRS for every
option set, from a GeoPackage layer and from a memory layer, into memory and
into a GeoPackage; cancelling; and the input it refuses."""
import subprocess

import numpy as np
import pytest
from osgeo import ogr, osr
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
        feature.setAttributes([QVariant() if f[k] is None else f[k] for k in ("name", "kind", "width")]
                              + [f["day"]])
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
                      ("PROVENANCE", "--provenance")):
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
    return dict(fields=names, crs=layer.crs().authid(), type=QgsWkbTypes.displayString(layer.wkbType()),
                rows=rows)


def run(parameters, feedback=None, context=None):
    import processing

    return processing.run(ALGORITHM, parameters, feedback=feedback or QgsProcessingFeedback(),
                          context=context)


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
    return folder, features, files


@pytest.mark.parametrize("input_kind", ["geopackage into geopackage", "memory into memory"])
@pytest.mark.parametrize("options_name", OPTION_SETS)
def test_the_algorithm_gives_what_the_tool_gives(qgis, data, options_name, input_kind, tmp_path):
    folder, features, files = data
    options = OPTION_SETS[options_name]
    which = "jittered" if options.get("MATCHING") else "plain"
    expected = contents(tool_run(files[which], tmp_path / "tool.gpkg", options))
    if input_kind.startswith("geopackage"):
        source, output = str(files[which]), str(tmp_path / "plugin.gpkg")
    else:
        source, output = memory_layer(features[which]), "TEMPORARY_OUTPUT"
    results = run(dict(options, INPUT=source, OUTPUT=output))
    layer = results["OUTPUT"]
    layer = layer if isinstance(layer, QgsVectorLayer) else QgsVectorLayer(layer, "out", "ogr")
    got = contents(layer)
    assert got["crs"] == "EPSG:25832" and got["type"] == "LineStringZM"
    assert got == expected, f"{options_name}, {input_kind}"
    assert results["POLYLINES"] == len(expected["rows"])
    lines = [f.geometry().asPolyline() for f in layer.getFeatures()]
    closed = sum(line[0] == line[-1] for line in lines)  # x and y only
    assert 0 < results["CLOSED"] == closed
    if options.get("GROUP_BY") == ["name", "kind"]:
        keys = {tuple(r[1][:2]) for r in got["rows"]}
        assert (None, None) in keys or any(None in k for k in keys)
        assert any(k[0] == "" for k in keys) and any(k[0] is None for k in keys)


@pytest.mark.parametrize("options_name", ["exact", "group, keep, provenance, split"])
def test_selected_features_only_read_alike_from_file_and_memory(qgis, data, options_name):
    folder, features, files = data
    options = OPTION_SETS[options_name]
    outputs = []
    for layer in (QgsVectorLayer(str(files["plain"]), "file", "ogr"), memory_layer(features["plain"])):
        QgsProject.instance().addMapLayer(layer)
        layer.selectByIds([f.id() for f in layer.getFeatures() if f.id() % 3 != 0])
        definition = QgsProcessingFeatureSourceDefinition(layer.id(), True)
        outputs.append(contents(run(dict(options, INPUT=definition, OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"]))
        QgsProject.instance().removeMapLayer(layer.id())
    assert outputs[0] == outputs[1]
    everything = contents(run(dict(options, INPUT=str(files["plain"]), OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"])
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


@pytest.mark.parametrize("stage,mark", [("reading", 10), ("making the polylines", 70)])
def test_cancelling_leaves_no_output(large_layer, tmp_path, stage, mark):
    target = tmp_path / "out.gpkg"
    feedback = CancelAt(mark)
    context = QgsProcessingContext()
    results = run(dict(INPUT=large_layer, GROUP_BY=["name"], OUTPUT=str(target)), feedback, context)
    assert feedback.isCanceled(), stage
    assert "OUTPUT" not in results and not target.exists(), stage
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
    "geometries that are not lines": (mixed_layer, "4 of 5 features have geometries that are not lines "
                                                   "(1 GeometryCollection holding a Point, 2 Point, 1 Polygon"),
    "empty line layer": (lambda _: QgsVectorLayer("LineString?crs=EPSG:25832", "empty", "memory"),
                         "has no line segments to join: it has no features"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_input_it_cannot_use_gets_a_message_and_no_output(qgis, case, tmp_path):
    make, message = REFUSED[case]
    target = tmp_path / "out.gpkg"
    with pytest.raises(QgsProcessingException) as error:
        run(dict(INPUT=make(tmp_path), OUTPUT=str(target)))
    text = str(error.value)
    assert message in text, text
    assert "Traceback" not in text and not target.exists()
