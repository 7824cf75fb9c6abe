"""The GIS formats from Python: polyjoin.read and polyjoin.write go through
the tool's own GDAL reader and writer, so a file joined by the module gives
the tool's bytes, and one written by the module reads back as the tool's
own output does; polyjoin.geopandas reads the same files straight into
GeoDataFrames, as geopandas.read_file reads them."""

import os
import subprocess

import numpy as np
import pytest

import polyjoin

pytestmark = pytest.mark.skipif(not polyjoin.HAVE_GDAL, reason="the module has no GDAL")
ogr = pytest.importorskip("osgeo.ogr")
osr = pytest.importorskip("osgeo.osr")
ogr.UseExceptions()

TOOL = os.environ.get("POLYJOIN_TOOL")
DRIVERS = {"gpkg": "GPKG", "shp": "ESRI Shapefile", "fgb": "FlatGeobuf"}
# Streets in pieces: "a" two pieces that meet and a MultiLineString, "b"
# across "a"'s end, a NULL name and lanes, and a feature without geometry.
FEATURES = [
    ("a", 2, "LINESTRING (1 0, 2 0)"),
    ("a", 3, "LINESTRING (0 0, 1 0)"),
    ("b", 1, "LINESTRING (2 0, 2 1, 3 1)"),
    (None, None, "LINESTRING (5 5, 6 5)"),
    ("a", 2, "MULTILINESTRING ((2 0, 2 -1), (7 7, 8 8))"),
    ("b", 4, None),
]


def make_file(path, features=FEATURES):
    fmt = os.path.splitext(path)[1].lstrip(".")
    source = ogr.GetDriverByName(DRIVERS[fmt]).CreateDataSource(str(path))
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(25832)
    # No spatial index, so that a FlatGeobuf keeps the features' order.
    options = ["SPATIAL_INDEX=NO"] if fmt == "fgb" else []
    layer = source.CreateLayer("streets", crs, ogr.wkbMultiLineString, options=options)
    layer.CreateField(ogr.FieldDefn("name", ogr.OFTString))
    layer.CreateField(ogr.FieldDefn("lanes", ogr.OFTInteger))
    for name, lanes, wkt in features:
        feature = ogr.Feature(layer.GetLayerDefn())
        if wkt:
            feature.SetGeometry(ogr.ForceToMultiLineString(ogr.CreateGeometryFromWkt(wkt)))
        for field, value in (("name", name), ("lanes", lanes)):
            if value is None:
                feature.SetFieldNull(field)
            else:
                feature.SetField(field, value)
        layer.CreateFeature(feature)
    source = None  # closes the file
    return str(path)


@pytest.fixture(params=sorted(DRIVERS))
def gis_file(request, tmp_path):
    return make_file(tmp_path / f"streets.{request.param}")


def run_tool(*arguments):
    run = subprocess.run([TOOL, *arguments], capture_output=True, check=False)
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_the_gis_formats_are_listed_and_read_with_fields_fids_and_crs(gis_file):
    fmt = os.path.splitext(gis_file)[1].lstrip(".")
    assert fmt in polyjoin.READ_FORMATS and fmt in polyjoin.WRITE_FORMATS
    dataset = polyjoin.read(gis_file)
    assert [f[:2] for f in dataset.fields] == [("name", "string"), ("lanes", "integer")]
    # The feature without geometry is left out, as the tool leaves it out.
    assert dataset.column("name") == ["a", "a", "b", None, "a"]
    assert dataset.column("lanes") == [2, 3, 1, None, 2]
    assert dataset.crs == "EPSG:25832"
    assert len(dataset) == 7 and len(dataset.feature_ids) == 5


@pytest.mark.skipif(not TOOL, reason="POLYJOIN_TOOL names the tool")
@pytest.mark.parametrize("options", [dict(group_by="name"), dict(group_by="name", keep="first"),
                                     dict(collect=True, group_by="name"),
                                     dict(split_at_junctions=True, provenance=True)],
                         ids=["group by", "keep first", "collect", "split, provenance"])
def test_a_gis_file_joins_to_the_tools_bytes(gis_file, options):
    arguments = []
    for name, value in options.items():
        flag = "--" + name.replace("_", "-")
        arguments += [flag] if value is True else [flag, str(value)]
    want = run_tool(gis_file, "--to", "geojson", *arguments)
    joined = polyjoin.join(polyjoin.read(gis_file), **options)
    assert polyjoin._core.write_dataset(joined, "geojson") == want


@pytest.mark.skipif(not TOOL, reason="POLYJOIN_TOOL names the tool")
@pytest.mark.parametrize("out", sorted(DRIVERS))
def test_written_gis_files_read_back_as_the_tools(tmp_path, out):
    source = make_file(tmp_path / "in.gpkg")
    ours, theirs = tmp_path / f"ours.{out}", tmp_path / f"theirs.{out}"
    joined = polyjoin.join(polyjoin.read(source), group_by="name", keep="first")
    polyjoin.write(joined, ours)
    run_tool(source, "-o", str(theirs), "--group-by", "name", "--keep", "first")
    a, b = polyjoin.read(ours), polyjoin.read(theirs)
    assert a.segments.tobytes() == b.segments.tobytes()
    assert a.fields == b.fields and a.crs == b.crs == "EPSG:25832"
    assert [a.column(f[0]) for f in a.fields] == [b.column(f[0]) for f in b.fields]
    # Nothing of the making is left beside it.
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".polyjoin")]


def test_writing_a_shapefile_again_replaces_every_part(tmp_path):
    source = polyjoin.read(make_file(tmp_path / "in.gpkg"))
    target = tmp_path / "out.shp"
    polyjoin.write(polyjoin.join(source), target)
    first = polyjoin.read(target)
    polyjoin.write(polyjoin.join(source, group_by="name", collect=True), target)
    again = polyjoin.read(target)
    assert "name" not in [f[0] for f in first.fields] and len(first.feature_ids) == 4
    assert [f[0] for f in again.fields] == ["name"] and len(again.feature_ids) == 3


WRITE_REFUSALS = {
    "arrays carry no attributes": (
        lambda tmp: polyjoin.write(polyjoin.join(np.array([[[0.0, 0], [1, 0]]])), tmp / "o.gpkg"),
        TypeError, "joined Dataset"),
    "a GeoPackage of other tables": (
        lambda tmp: (make_file(tmp / "many.gpkg"), _add_table(tmp / "many.gpkg"),
                     polyjoin.write(polyjoin.join(polyjoin.read(tmp / "many.gpkg",
                                                                layers=["streets"])),
                                    tmp / "many.gpkg", layer="joined")),
        ValueError, "other tables"),
    "a layer for a text format": (
        lambda tmp: polyjoin.write(polyjoin.join(polyjoin.read(make_file(tmp / "in.fgb"))),
                                   tmp / "o.wkt", layer="x"),
        ValueError, "layer is for the GIS formats"),
    "layers for a text format": (
        lambda tmp: (tmp.joinpath("in.wkt").write_text("LINESTRING (0 0, 1 0)\n"),
                     polyjoin.read(tmp / "in.wkt", layers=["x"])),
        polyjoin.InputError, "layers are for the GIS formats"),
}


def _add_table(path):
    source = ogr.Open(str(path), 1)
    source.CreateLayer("other", None, ogr.wkbNone)
    source = None


@pytest.mark.parametrize("case", WRITE_REFUSALS)
def test_what_cannot_be_written_or_read_is_refused(tmp_path, case):
    call, error, message = WRITE_REFUSALS[case]
    with pytest.raises(error, match=message):
        call(tmp_path)


def test_read_file_is_geopandas_read_file(gis_file):
    geopandas = pytest.importorskip("geopandas")
    import polyjoin.geopandas

    ours, theirs = polyjoin.geopandas.read_file(gis_file), geopandas.read_file(gis_file)
    # Features without lines are left out, as the tool leaves them out.
    theirs = theirs[theirs.geometry.notna()].reset_index(drop=True)
    assert list(ours.columns) == list(theirs.columns)
    assert ours.crs == theirs.crs
    for column in ("name", "lanes"):
        assert ours[column].dtype == theirs[column].dtype, column
        assert ours[column].isna().tolist() == theirs[column].isna().tolist(), column
        assert ours[column].dropna().tolist() == theirs[column].dropna().tolist(), column
    for got, want in zip(ours.geometry, theirs.geometry):
        assert (got is None) == (want is None)
        if got is not None:
            # A Shapefile says LineString where one line is all there is.
            assert got.geom_type in ("LineString", want.geom_type)
            assert got.equals(want), (got.wkt, want.wkt)


def test_join_file_is_join_of_read_file(gis_file):
    pytest.importorskip("geopandas")
    import polyjoin.geopandas

    for options in (dict(by="name"), dict(by="name", keep="first"),
                    dict(by="name", collect=True)):
        direct = polyjoin.geopandas.join_file(gis_file, **options)
        framed = polyjoin.geopandas.join(polyjoin.geopandas.read_file(gis_file), **options)
        assert list(direct.columns) == list(framed.columns), options
        assert direct.crs == framed.crs
        assert [g.wkt for g in direct.geometry] == [g.wkt for g in framed.geometry], options
        for column in direct.columns.drop("geometry"):
            assert direct[column].fillna(-1).tolist() == framed[column].fillna(-1).tolist()


@pytest.mark.parametrize("by_ranges", [False, True], ids=["whole files", "FID ranges"])
@pytest.mark.parametrize("fmt", sorted(DRIVERS))
def test_dask_reads_gis_files_and_groups_by_a_field_across_them(tmp_path, fmt, by_ranges,
                                                                 monkeypatch):
    pytest.importorskip("dask")
    import polyjoin.dask
    from polyjoin.dask import _files

    # Every file cut into ranges of its FIDs, read by a task each, or whole.
    monkeypatch.setattr(_files, "GIS_BYTES_PER_TASK", 1 if by_ranges else 1 << 40)
    filters = []
    read = _files.read_segments
    monkeypatch.setattr(_files, "read_segments",
                        lambda *args: filters.append(args[-1]) or read(*args))

    # The streets in two files, "a" and "b" in both; one file of them all is
    # what the module and the tool join.
    more = [("b", 5, "LINESTRING (3 1, 4 1)"), ("a", 1, "LINESTRING (2 -1, 2 -2)"),
            (None, 2, "LINESTRING (6 5, 6 6)"), ("c", 1, "LINESTRING (3 1, 3 2)")]
    parts = [make_file(tmp_path / f"one.{fmt}"), make_file(tmp_path / f"two.{fmt}", more)]
    whole = polyjoin.read(make_file(tmp_path / f"all.{fmt}", FEATURES + more))
    for options in (dict(), dict(split_at_junctions=True), dict(directed=True)):
        want = polyjoin.join(whole, group_by="name", **options)
        got = polyjoin.dask.join(parts, group_by="name", scheduler="synchronous", partitions=3,
                                 **options)
        assert got.coords.tobytes() == want.coords.tobytes(), options
        assert got.offsets.tolist() == want.offsets.tolist(), options
        assert (len(filters) > 2 if by_ranges else len(filters) == 2) and \
            all(filters) == by_ranges, filters
        filters.clear()
    # Without group_by the files are read as any other: all their segments.
    everything = polyjoin.dask.join(parts, scheduler="synchronous")
    assert len(everything.sources) == len(polyjoin.join(whole).sources)
