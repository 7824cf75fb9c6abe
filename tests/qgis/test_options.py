"""What the plugin reads and how it is asked: a Shapefile's text in the
encoding its .cpg declares, features that are not lines skipped as the tool
skips them, decimals and tolerances that choose their matching or are
refused, and the counts in the log said in words that agree with them."""
import pytest
from osgeo import gdal, ogr
from qgis.core import QgsProcessingException, QgsVectorLayer

from test_algorithm import Log, contents, mixed_layer, run, tool_run, walk_features

NAMES = ["Müller", "Straße", "Müller", "Øre"]


def latin1_shapefile(folder):
    """Four one-segment features in a chain, their names in ISO-8859-1 with a
    .cpg that says so; the two Müller ones end to end."""
    path = folder / "names.shp"
    # QGIS turns GDAL's recoding off in its process; this writes Latin-1.
    gdal.SetThreadLocalConfigOption("SHAPE_ENCODING", "ISO-8859-1")
    dataset = ogr.GetDriverByName("ESRI Shapefile").CreateDataSource(str(path))
    layer = dataset.CreateLayer("names", None, ogr.wkbLineString, ["ENCODING=ISO-8859-1"])
    layer.CreateField(ogr.FieldDefn("name", ogr.OFTString))
    layer.CreateField(ogr.FieldDefn("note", ogr.OFTString))
    for k, (wkt, name) in enumerate(zip(("LINESTRING (0 0,1 0)", "LINESTRING (1 0,2 0)",
                                          "LINESTRING (1 0,1 1)", "LINESTRING (2 0,3 0)"), NAMES)):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        feature.SetField("name", name)
        feature.SetField("note", f"é{k}")
        layer.CreateFeature(feature)
    dataset = None
    gdal.SetThreadLocalConfigOption("SHAPE_ENCODING", None)
    assert (folder / "names.cpg").read_text() == "ISO-8859-1"
    assert "Müller".encode("latin-1") in (folder / "names.dbf").read_bytes()
    return path


@pytest.mark.parametrize("reader", ["GDAL's stream", "QGIS's iterator"])
def test_a_latin1_shapefile_s_text_arrives_as_qgis_shows_it(qgis, tmp_path, reader):
    path = latin1_shapefile(tmp_path)
    options = dict(GROUP_BY=["name"], KEEP_FIRST=True)
    expected = contents(tool_run(path, tmp_path / "tool.gpkg", options))
    source = QgsVectorLayer(str(path), "names", "ogr")
    assert source.dataProvider().encoding() == "ISO-8859-1"
    if reader == "QGIS's iterator":
        assert source.setSubsetString('"name" IS NOT NULL')
    feedback = Log()
    got = contents(run(dict(options, INPUT=source, OUTPUT="TEMPORARY_OUTPUT"), feedback)["OUTPUT"])
    assert reader.split()[0] in feedback.text
    assert [values for _, values in got["rows"]] == [["Müller", "é0"], ["Straße", "é1"],
                                                     ["Øre", "é3"]]
    assert got["rows"] == expected["rows"]


def test_what_is_not_a_line_is_skipped_as_the_tool_skips_it(qgis, tmp_path):
    path = mixed_layer(tmp_path)
    expected = contents(tool_run(path, tmp_path / "tool.gpkg", {}))
    feedback = Log()
    got = contents(run(dict(INPUT=path, OUTPUT="TEMPORARY_OUTPUT"), feedback)["OUTPUT"])
    assert got["rows"] == expected["rows"] and len(got["rows"]) == 1
    assert "Skipped what is not a line: 3 Point, 1 Polygon." in feedback.text


MATCHING = {
    # name: (parameters, the same run as it must be, or the refusal's words)
    "decimals alone choose rounding": (dict(DECIMALS=1), dict(MATCHING=1, DECIMALS=1)),
    "a tolerance alone chooses it": (dict(TOLERANCE=0.01), dict(MATCHING=2, TOLERANCE=0.01)),
    "rounding without decimals takes 2": (dict(MATCHING=1), dict(MATCHING=1, DECIMALS=2)),
    "a tolerance of 0 beside exact matching": (dict(MATCHING=0, TOLERANCE=0), dict()),
    "decimals with exact matching": (
        dict(MATCHING=0, DECIMALS=3),
        "Decimals (3) given, but end points match 'Exactly': choose 'Rounded to decimals' "
        "(MATCHING=1), or leave it out."),
    "a tolerance with rounding": (
        dict(MATCHING=1, DECIMALS=2, TOLERANCE=0.5),
        "Tolerance (0.5) given, but end points match 'Rounded to decimals': choose "
        "'Within a tolerance' (MATCHING=2)"),
    "decimals and a tolerance, no matching": (dict(DECIMALS=2, TOLERANCE=0.5),
                                              "Both decimals (2) and a tolerance (0.5)"),
}


@pytest.fixture(scope="module")
def jittered(qgis, tmp_path_factory):
    from test_algorithm import write_geopackage

    return write_geopackage(tmp_path_factory.mktemp("jitter") / "jittered.gpkg",
                            walk_features(seed=9, jitter=0.003))


@pytest.mark.parametrize("case", MATCHING)
def test_decimals_and_tolerances_choose_their_matching_or_are_refused(jittered, tmp_path, case):
    given, expected = MATCHING[case]
    if isinstance(expected, str):
        feedback = Log()
        with pytest.raises(QgsProcessingException) as error:
            run(dict(given, INPUT=str(jittered), OUTPUT=str(tmp_path / "out.gpkg")), feedback)
        assert expected in str(error.value), str(error.value)
        assert "Read " not in feedback.text and not list(tmp_path.iterdir())
        return
    got = contents(run(dict(given, INPUT=str(jittered), OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"])
    same = contents(run(dict(expected, INPUT=str(jittered), OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"])
    assert got == same, case
    if given.get("DECIMALS") or given.get("TOLERANCE"):  # and it is not exact matching
        exact = contents(run(dict(INPUT=str(jittered), OUTPUT="TEMPORARY_OUTPUT"))["OUTPUT"])
        assert len(got["rows"]) < len(exact["rows"]), case


def test_counts_of_one_are_said_in_the_singular(qgis, tmp_path):
    layer = QgsVectorLayer("LineString?crs=EPSG:25832", "one", "memory")
    from qgis.core import QgsFeature, QgsGeometry

    feature = QgsFeature()
    feature.setGeometry(QgsGeometry.fromWkt("LINESTRING (0 0,1 0)"))
    layer.dataProvider().addFeatures([feature])
    feedback = Log()
    run(dict(INPUT=layer, OUTPUT="TEMPORARY_OUTPUT"), feedback)
    assert "Read 1 feature through" in feedback.text
    assert "1 segment of 1 feature joined into 1 polyline, 0 of them closed." in feedback.text


def test_the_help_is_plain_text_and_the_help_button_opens_the_plugin_s_page(qgis):
    import pathlib

    from qgis.core import QgsApplication
    from qgis.PyQt.QtCore import QUrl

    algorithm = QgsApplication.processingRegistry().algorithmById("polyjoin:joinsegments")
    text = algorithm.shortHelpString()
    assert "<" not in text and ">" not in text and len(text.split("\n")) > 3
    page = pathlib.Path(QUrl(algorithm.helpUrl()).toLocalFile())
    assert page.is_file() and "SKIP_NON_LINES" in page.read_text()
