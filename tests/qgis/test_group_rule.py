"""Which features group together, the plugin against the tool, by the one
table of cases every front end runs (tests/data/group_rule_cases.json): each
case a chain of one-segment features in a FlatGeobuf file (it keeps NaN and
-0.0, where a GeoPackage stores NaN as NULL) whose field tells how many
polylines the chain makes. Every run keeps the other fields and adds
provenance, so the input's own fields named fids and segments push the
tool's fields to other names."""
import json
import math
from pathlib import Path

import pytest
from osgeo import ogr

from test_algorithm import Log, contents, run, tool_run

TABLE = json.loads((Path(__file__).parents[1] / "data" / "group_rule_cases.json").read_text())
KINDS_OF_FIELDS = {"real": ogr.OFTReal, "string": ogr.OFTString, "integer": ogr.OFTInteger}
CASES = {case["name"]: case for case in TABLE["cases"]}


def chain_of(case, folder):
    """The case's chain as a FlatGeobuf file, with fields named fids and
    segments beside the case's field g."""
    values = [math.nan if v == "NaN" else v for v in case["values"]]
    own = {"fids": [chr(ord("a") + k) for k in range(len(values))],
           "segments": [None if k % 2 else f"s{k}" for k in range(len(values))]}
    path = folder / "chain.fgb"
    dataset = ogr.GetDriverByName("FlatGeobuf").CreateDataSource(str(path))
    # Without the spatial index, which would put the features in another order.
    layer = dataset.CreateLayer("chain", None, ogr.wkbLineString, ["SPATIAL_INDEX=NO"])
    layer.CreateField(ogr.FieldDefn("g", KINDS_OF_FIELDS[case["type"]]))
    for name in own:
        layer.CreateField(ogr.FieldDefn(name, ogr.OFTString))
    columns = {"g": values, **own}
    for k in range(len(values)):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(f"LINESTRING ({k} 0,{k + 1} 0)"))
        for name, column in columns.items():
            if column[k] is None:
                feature.SetFieldNull(name)
            else:
                feature.SetField(name, column[k])
        layer.CreateFeature(feature)
    dataset = None
    return path, own


def comparable(layer):
    """contents() with NaN as text, so that NaN equals NaN."""
    found = contents(layer)
    found["rows"] = [(wkb, ["NaN" if isinstance(v, float) and math.isnan(v) else v
                            for v in values]) for wkb, values in found["rows"]]
    return found


@pytest.mark.parametrize("reader", ["GDAL's stream", "QGIS's iterator"])
@pytest.mark.parametrize("case", CASES)
def test_the_plugin_groups_as_the_tool_does(qgis, tmp_path, case, reader):
    from qgis.core import QgsVectorLayer

    chain, own = chain_of(CASES[case], tmp_path)
    options = dict(GROUP_BY=["g"], KEEP_FIRST=True, PROVENANCE=True)
    expected = comparable(tool_run(chain, tmp_path / "tool.gpkg", options))
    source = QgsVectorLayer(str(chain), "chain", "ogr")
    if reader == "QGIS's iterator":
        assert source.setSubsetString("FID >= 0")
    got = comparable(QgsVectorLayer(
        run(dict(options, INPUT=source, OUTPUT=str(tmp_path / "plugin.gpkg")))["OUTPUT"],
        "plugin", "ogr"))
    assert got == expected, case
    assert len(got["rows"]) == CASES[case]["lines"], case
    assert got["fields"][0] == "g" and got["fields"][-2:] == ["fids_", "segments_"]
    column = {n: [values[got["fields"].index(n)] for _, values in got["rows"]]
              for n in ("fids", "fids_")}
    # The input's own field carried as it is, the ids beside it.
    assert set(column["fids"]) <= set(own["fids"]) and column["fids"][0] == "a"
    count = len(CASES[case]["values"])
    assert sorted(",".join(column["fids_"]).split(",")) == [str(k) for k in range(count)]


def kinds_layer():
    """Three features in one chain, in two groups by their date-time and
    boolean, with booleans, date-times with milliseconds and an offset,
    times, bytes, lists and large integers, some NULL."""
    from qgis.core import QgsFeature, QgsGeometry, QgsPointXY, QgsVectorLayer
    from qgis.PyQt.QtCore import QByteArray, QDateTime, Qt, QTime, QVariant

    layer = QgsVectorLayer("LineString?crs=EPSG:25832&field=flag:boolean&field=at:datetime"
                           "&field=t:time&field=raw:binary&field=tags:string[]&field=big:long",
                           "kinds", "memory")
    at = QDateTime.fromString("2024-03-01T10:20:30.250+02:00", Qt.ISODateWithMs)
    rows = [[True, at, QTime(7, 8, 9, 500), QByteArray(b"\x00\xff"), ["a", "b"], 2**40],
            [True, at, QVariant(), QVariant(), QVariant(), QVariant()],
            [False, QVariant(), QTime(1, 2, 3), QByteArray(b"x"), ["c"], -1]]
    items = []
    for k, values in enumerate(rows):
        feature = QgsFeature(layer.fields())
        feature.setGeometry(QgsGeometry.fromPolylineXY([QgsPointXY(k, 0), QgsPointXY(k + 1, 0)]))
        feature.setAttributes(values)
        items.append(feature)
    assert layer.dataProvider().addFeatures(items)
    return layer, rows


KINDS = dict(GROUP_BY=["at", "flag"], KEEP_FIRST=True, OUTPUT="TEMPORARY_OUTPUT")


def nulls_as_none(rows):
    from qgis.PyQt.QtCore import QVariant

    return [[None if isinstance(v, QVariant) and v.isNull() else v for v in row] for row in rows]


def test_values_of_every_kind_reach_the_output_as_qgis_had_them(qgis):
    """They travel through the model as other values (ISO text, JSON) and
    come back as they were."""
    layer, rows = kinds_layer()
    output = run(dict(KINDS, INPUT=layer))["OUTPUT"]
    got = [f.attributes() for f in output.getFeatures()]
    expected = [[r[1], r[0], *r[2:]] for r in (rows[0], rows[2])]
    assert nulls_as_none(got) == nulls_as_none(expected)
    assert got[0][0].offsetFromUtc() == 7200 and got[0][0].time().msec() == 250


def test_both_readers_give_a_geopackage_s_values_alike(qgis, tmp_path):
    """GDAL's stream hands over numbers, text and dates itself and takes
    booleans (which GDAL 3.6's stream gets wrong), date-times and the rest
    from QGIS: the same as QGIS's iterator."""
    from qgis.core import QgsCoordinateTransformContext, QgsVectorFileWriter, QgsVectorLayer

    layer, _ = kinds_layer()
    path = str(tmp_path / "kinds.gpkg")
    error = QgsVectorFileWriter.writeAsVectorFormatV3(
        layer, path, QgsCoordinateTransformContext(), QgsVectorFileWriter.SaveVectorOptions())
    assert error[0] == QgsVectorFileWriter.NoError, error
    outputs = []
    for filtered in (False, True):
        source = QgsVectorLayer(path, "kinds", "ogr")
        if filtered:
            assert source.setSubsetString('"fid" > 0')
        feedback = Log()
        output = run(dict(KINDS, INPUT=source), feedback)["OUTPUT"]
        assert ("QGIS's feature iterator" if filtered else "GDAL's") in feedback.text
        outputs.append(nulls_as_none(f.attributes() for f in output.getFeatures()))
    assert outputs[0] == outputs[1] and len(outputs[0]) == 2
