import numpy as np
import pytest
import shapely.affinity
import shapely.ops
from shapely.geometry import GeometryCollection, LineString, MultiLineString, Point

import polyjoin
import polyjoin.geopandas
import polyjoin.shapely


def distinct_lattice_edges(seed, count=80, size=7):
    """Random distinct edges of a lattice, random directions: a graph with
    junctions, paths and loops."""
    rng = np.random.default_rng(seed)
    edges = {}
    while len(edges) < count:
        p = tuple(rng.integers(0, size, 2).tolist())
        dx, dy = [(1, 0), (0, 1)][rng.integers(2)]
        q = (p[0] + dx, p[1] + dy)
        edges.setdefault(frozenset([p, q]), (p, q) if rng.random() < 0.5 else (q, p))
    return [LineString(edge) for edge in edges.values()]


def edge_sets(lines):
    """Each line as the set of its undirected edges: equal up to order and
    direction of the lines, and where a loop starts."""
    return sorted(
        sorted(tuple(sorted([a, b])) for a, b in zip(line.coords[:-1], line.coords[1:]))
        for line in lines)


def test_line_merge_is_shapelys_merge_when_split_at_junctions():
    # GEOS's merge grows lines through points of two ends only: the same lines
    # as splitting at junctions, in another order and direction.
    lines = distinct_lattice_edges(seed=1)
    merged = polyjoin.shapely.line_merge(lines, split_at_junctions=True)
    assert all(isinstance(line, LineString) for line in merged)
    theirs = shapely.ops.linemerge(lines)
    theirs = list(theirs.geoms) if hasattr(theirs, "geoms") else [theirs]
    assert edge_sets(merged) == edge_sets(theirs)


def test_line_merge_takes_multilinestrings_and_keeps_z():
    geoms = [
        LineString([(1, 0, 10), (2, 0, 20)]),
        MultiLineString([[(0, 0, 5), (1, 0, 11)], [(7, 7, 1), (8, 8, 2)]]),
        LineString([(2, 0, 21), (2, 1, 30), (3, 1, 31)]),
    ]
    merged = polyjoin.shapely.line_merge(geoms)
    assert [list(line.coords) for line in merged] == [
        [(0, 0, 5), (1, 0, 10), (2, 0, 20), (2, 1, 30), (3, 1, 31)],
        [(7, 7, 1), (8, 8, 2)],
    ]
    # One geometry is a collection of one.
    assert [line.wkt for line in polyjoin.shapely.line_merge(geoms[1])] == \
        [line.wkt for line in polyjoin.shapely.line_merge([geoms[1]])]


def test_line_merge_equals_the_core_join():
    lines = distinct_lattice_edges(seed=2)
    segments = np.array([line.coords for line in lines])
    for options in [{}, dict(directed=True), dict(decimals=0)]:
        result = polyjoin.join(segments, **options)
        merged = polyjoin.shapely.line_merge(lines, **options)
        assert [list(line.coords) for line in merged] == \
            [[tuple(p) for p in result.line(i).tolist()] for i in range(len(result))], options


@pytest.mark.parametrize("case,geoms,message", [
    ("point", [LineString([(0, 0), (1, 1)]), Point(0, 0)], "geometry 1 is a Point"),
    ("point in a collection", [GeometryCollection([LineString([(0, 0), (1, 1)]), Point(0, 0)])],
     "geometry 0 is a Point"),
    ("text", [LineString([(0, 0), (1, 1)]), "LINESTRING (0 0, 1 1)"], "geometry 1 is a str"),
])
def test_line_merge_rejects_other_geometries(case, geoms, message):
    with pytest.raises(TypeError, match=message):
        polyjoin.shapely.line_merge(geoms)


# Objects that are not Shapely geometries yet hold something where Shapely
# keeps its GEOS pointer; run apart, so that a crash fails the test rather than
# ending pytest.
NOT_GEOMETRIES = """
import shapely.prepared
from shapely.geometry import LineString
import polyjoin.shapely

class Impostor:
    _geom = 12345678

line = LineString([(0, 0), (1, 1)])
for items in ([line, shapely.prepared.prep(line)], [Impostor(), line]):
    try:
        polyjoin.shapely.line_merge(items)
        print("merged")
    except TypeError as error:
        print(error)
"""


def test_line_merge_refuses_what_only_looks_like_a_geometry():
    import subprocess
    import sys
    run = subprocess.run([sys.executable, "-c", NOT_GEOMETRIES], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert [line.split(":")[0] for line in run.stdout.splitlines()] == [
        "geometry 1 is a PreparedGeometry", "geometry 0 is a Impostor"]


def test_line_merge_takes_collections_and_skips_none():
    geoms = [None, GeometryCollection([LineString([(1, 0), (2, 0)]),
                                       MultiLineString([[(2, 0), (3, 0)]])]),
             LineString(), LineString([(0, 0), (1, 0)])]
    merged = polyjoin.shapely.line_merge(geoms)
    assert [line.wkt for line in merged] == ["LINESTRING (0 0, 1 0, 2 0, 3 0)"]
    # The LineStrings own their geometries: they outlive the input and each other.
    del geoms
    copies = [LineString(line) for line in merged]
    del merged
    assert [line.length for line in copies] == [3.0]


def big_endian_iso_z():
    import struct
    return (struct.pack(">BII", 0, 1002, 2) + struct.pack(">6d", 0, 0, 1, 1, 0, 2))


@pytest.mark.parametrize("case,wkb,coords,offsets", [
    ("big-endian ISO with Z", [big_endian_iso_z()], [[0, 0, 1], [1, 0, 2]], [0, 2]),
    ("M dropped, SRID skipped", [bytes.fromhex("01020000600100000002000000") +
                                 np.array([0, 0, 9, 5, 5, 9], "<f8").tobytes()],
     [[0, 0], [5, 5]], [0, 2]),
    ("2-D meets 3-D", [LineString([(0, 0), (1, 0)]).wkb, big_endian_iso_z()],
     [[0, 0, np.nan], [1, 0, np.nan], [0, 0, 1], [1, 0, 2]], [0, 2, 4]),
])
def test_wkb_of_every_flavour(case, wkb, coords, offsets):
    got = polyjoin._core.lines_from_wkb(wkb)
    assert np.array_equal(got.coords, np.array(coords, float), equal_nan=True), case
    assert got.offsets.tolist() == offsets, case


@pytest.mark.parametrize("case,wkb,message", [
    ("truncated", LineString([(0, 0), (1, 0)]).wkb[:-1], "ends early"),
    ("trailing bytes", LineString([(0, 0), (1, 0)]).wkb + b"\0", "after its end"),
    ("deep nesting", bytes.fromhex("010700000001000000") * 100, "too deeply"),
    ("byte order 7", b"\x07" + bytes(8), "byte order"),
])
def test_bad_wkb_is_a_clear_error(case, wkb, message):
    with pytest.raises(ValueError, match=message):
        polyjoin._core.lines_from_wkb([wkb])


@pytest.fixture
def roads():
    geopandas = pytest.importorskip("geopandas")
    # Two kinds of road meet at (1, 0) and (2, 0); rows without a kind (None
    # and NaN alike) are one group of their own.
    return geopandas.GeoDataFrame(
        {
            "kind": ["a", "b", None, "a", np.nan, "b"],
            "lanes": [1, 1, 2, 1, 2, 1],
        },
        geometry=[
            LineString([(0, 0), (1, 0)]),
            LineString([(1, 0), (2, 0)]),
            LineString([(5, 5), (6, 5)]),
            MultiLineString([[(1, 0), (1, 1)], [(9, 9), (9, 8)]]),
            LineString([(6, 5), (6, 6)]),
            LineString([(2, 0), (3, 0)]),
        ],
        crs="EPSG:25832",
    )


def test_geopandas_join_keeps_groups_apart_and_the_crs(roads):
    joined = polyjoin.geopandas.join(roads, by="kind")
    assert joined.crs == roads.crs
    assert list(joined.columns) == ["kind", "closed", "geometry"]
    rows = [(kind, [tuple(p) for p in line.coords])
            for kind, line in zip(joined["kind"], joined.geometry)]
    assert rows == [
        ("a", [(0, 0), (1, 0), (1, 1)]),
        ("b", [(1, 0), (2, 0), (3, 0)]),
        (None, [(5, 5), (6, 5), (6, 6)]),
        ("a", [(9, 9), (9, 8)]),
    ]


def test_geopandas_join_by_several_columns_and_by_none(roads):
    by_two = polyjoin.geopandas.join(roads, by=["kind", "lanes"])
    assert list(by_two.columns) == ["kind", "lanes", "closed", "geometry"]
    assert len(by_two) == 4
    assert by_two["lanes"].tolist() == [1, 1, 2, 1]
    everything = polyjoin.geopandas.join(roads)
    # (0,0)-(3,0) across the kinds, the two-row path, the branch at (1,0), (9,9)-(9,8).
    assert [len(line.coords) for line in everything.geometry] == [4, 3, 2, 2]
    assert everything.crs == roads.crs


def test_geopandas_join_names_missing_columns(roads):
    with pytest.raises(KeyError, match="speed"):
        polyjoin.geopandas.join(roads, by=["kind", "speed"])


def test_geopandas_by_columns_keep_their_dtypes_and_names(roads):
    # A Categorical with a missing value, a nullable integer and a string
    # column, one of them named like the closed flag.
    import pandas
    gdf = roads.assign(
        kind=pandas.Categorical(["a", "b", None, "a", np.nan, "b"]),
        lanes=pandas.array([1, 1, None, 1, None, 1], dtype="Int64"),
        closed=pandas.array(["x", "x", "y", "x", "y", "x"], dtype="string"))
    joined = polyjoin.geopandas.join(gdf, by=["kind", "lanes", "closed"])
    assert list(joined.columns) == ["kind", "lanes", "closed", "closed_", "geometry"]
    for column in ("kind", "lanes", "closed"):
        assert joined[column].dtype == gdf[column].dtype, column
    assert joined["kind"].tolist()[:2] == ["a", "b"] and pandas.isna(joined["kind"][2])
    assert [len(line.coords) for line in joined.geometry] == [3, 3, 3, 2]
    assert joined["closed_"].tolist() == [False] * 4
    # Case aside, as the tool's field names give way.
    upper = polyjoin.geopandas.join(gdf.rename(columns={"closed": "Closed"}), by="Closed")
    assert list(upper.columns) == ["Closed", "closed_", "geometry"]


def test_a_non_finite_vertex_is_named_by_its_row_label():
    geopandas = pytest.importorskip("geopandas")
    from shapely.geometry import LineString, MultiLineString

    from polyjoin.geopandas import join

    frame = geopandas.GeoDataFrame(
        {"name": ["a", "b"]},
        geometry=[MultiLineString([[(0, 0), (1, 0)], [(1, 0), (2, 0)]]),
                  LineString([(5, 5), (float("nan"), 6)])],
        index=["first", "second"])
    with pytest.raises(polyjoin.InputError, match=r"row 'second': vertex 1 has a non-finite"):
        join(frame, by="name")


def test_keep_first_and_the_geometry_column_name_are_the_tools():
    geopandas = pytest.importorskip("geopandas")
    from polyjoin.geopandas import join

    frame = geopandas.GeoDataFrame(
        {"name": ["a", "a", "b"], "lanes": [3, 2, 1]},
        geometry=geopandas.GeoSeries([LineString([(1, 0), (2, 0)]), LineString([(0, 0), (1, 0)]),
                                      LineString([(5, 5), (6, 6)])]),
        crs="EPSG:25832").rename_geometry("geom")
    joined = join(frame, by="name", keep="first")
    assert joined.geometry.name == "geom" and list(joined.columns) == ["name", "lanes", "closed",
                                                                        "geom"]
    # The polyline of "a" starts at row 1's segment but its first row is row 0.
    assert joined["lanes"].tolist() == [3, 1]
    assert [list(g.coords) for g in joined.geometry] == [[(0, 0), (1, 0), (2, 0)],
                                                          [(5, 5), (6, 6)]]
    assert joined.crs == frame.crs
    with pytest.raises(ValueError, match='keep must be "first"'):
        join(frame, keep="all")


def test_collect_gives_one_multilinestring_per_group_and_as_series_the_geometry(roads):
    lines = polyjoin.geopandas.join(roads, by="kind")
    collected = polyjoin.geopandas.join(roads, by="kind", collect=True)
    # No closed flag, as the tool's collections have none.
    assert list(collected.columns) == ["kind", "geometry"] and collected.crs == roads.crs
    assert collected["kind"].tolist()[:2] == ["a", "b"] and collected["kind"].isna()[2]
    assert all(g.geom_type == "MultiLineString" for g in collected.geometry)
    # Each group's polylines, in their order, as its parts.
    for kind, multi in zip(collected["kind"], collected.geometry):
        same = lines["kind"].isna() if kind is None else lines["kind"] == kind
        assert [list(p.coords) for p in multi.geoms] == \
            [list(g.coords) for g in lines.geometry[same]]
    series = polyjoin.geopandas.join(roads, by="kind", collect=True, as_series=True)
    assert series.crs == roads.crs and series.name == "geometry"
    assert [g.wkt for g in series] == [g.wkt for g in collected.geometry]
    # keep with collect: a group's first row is that of its earliest segment.
    kept = polyjoin.geopandas.join(roads, by="kind", keep="first", collect=True)
    assert kept["lanes"].tolist() == [1, 1, 2]


def _mixed_geometries(copies):
    """Every kind the bridge reads, over and over: enough geometries for the
    threaded making, with Z, several parts, collections, empties and None."""
    kinds = [LineString([(0, 0), (1, 0.5)]), LineString([(0, 0, 1), (2, 2, 2), (3, 1, 3)]),
             MultiLineString([[(5, 5), (6, 5)], [(6, 6), (7, 7)]]),
             GeometryCollection([LineString([(1, 1), (2, 2)]),
                                 MultiLineString([[(3, 3), (4, 4)]])]),
             LineString(), None]
    rng = np.random.default_rng(5)
    out = []
    for i in range(copies):
        shift = float(rng.integers(0, 1000))
        for g in kinds:
            out.append(None if g is None else shapely.affinity.translate(g, shift, -shift) if i
                       else g)
    return out


def test_the_geos_fast_paths_give_what_the_wkb_paths_give():
    from polyjoin import _core
    from polyjoin.shapely import _GEOS_OPTIONAL_NAMES, _geos_functions, geometries

    functions = _geos_functions()
    if functions is None or "GEOSCoordSeq_copyToBuffer_r" not in functions:
        pytest.skip("Shapely 1.8 over GEOS 3.10 or later")
    plain = {k: v for k, v in functions.items() if k not in _GEOS_OPTIONAL_NAMES}
    geoms = _mixed_geometries(12_000)
    pointers = _core.geos_pointers(geoms, shapely.geometry.base.BaseGeometry)
    before = _core._geos_fast_paths()
    fast, slow = _core.lines_from_geos(pointers, functions), _core.lines_from_geos(pointers, plain)
    after = _core._geos_fast_paths()
    assert after["coordinates"] == before["coordinates"] + 1
    for field in ("coords", "offsets", "owners"):
        assert getattr(fast, field).tobytes() == getattr(slow, field).tobytes(), field
    # The geometries back: one per owner, made on several threads and on one.
    owners = fast.owners
    parts = np.searchsorted(owners, np.arange(len(geoms) + 1))
    threaded = geometries(fast.coords, fast.offsets, parts)
    assert _core._geos_fast_paths()["threaded"] == after["threaded"] + 1
    one = _core.wrap_geos(_core.geos_line_strings(fast.coords, fast.offsets, plain, parts),
                          np.minimum(np.diff(parts), 2).astype(np.int8), 3,
                          LineString, MultiLineString)
    assert [None if g is None else g.wkb for g in threaded] == \
        [None if g is None else g.wkb for g in one]
    # 2-D lines are made from their coordinates straight, without WKB.
    flat = np.ascontiguousarray(fast.coords[:, :2])
    made = _core._geos_fast_paths()["made_from_coordinates"]
    straight = geometries(flat, fast.offsets, parts)
    assert _core._geos_fast_paths()["made_from_coordinates"] == made + 1
    by_wkb = _core.wrap_geos(_core.geos_line_strings(flat, fast.offsets, plain, parts),
                             np.minimum(np.diff(parts), 2).astype(np.int8), 2,
                             LineString, MultiLineString)
    assert [None if g is None else g.wkb for g in straight] == \
        [None if g is None else g.wkb for g in by_wkb]
    # A point among the parts is refused by both ways, naming its geometry.
    bad = pointers.copy()
    point = GeometryCollection([LineString([(0, 0), (1, 1)]), Point(2, 2)])
    bad[3] = _core.geos_pointers([point], shapely.geometry.base.BaseGeometry)[0]
    for ways in (functions, plain):
        with pytest.raises(TypeError, match="geometry 3 is a Point"):
            _core.lines_from_geos(bad, ways)


def test_rows_grouped_by_their_codes_group_as_by_their_values(roads, monkeypatch):
    # Columns of one kind each go as pandas' codes; the same rows through
    # the dataset's fields, value by value, must give the same polylines.
    import pandas
    frame = roads.assign(
        real=[0.0, -0.0, np.nan, 0.0, None, 1.5],
        text=pandas.Categorical(["x", "x", None, "", "", "x"]),
        flag=[True, True, False, True, False, True])
    coded = []
    original = polyjoin.geopandas._codes
    monkeypatch.setattr(polyjoin.geopandas, "_codes",
                        lambda series: coded.append(series.name) or original(series))
    options = [dict(by="kind"), dict(by=["real", "text"]), dict(by="flag", keep="first"),
               dict(by=["kind", "real"], collect=True)]
    fast = [polyjoin.geopandas.join(frame, **o) for o in options]
    assert coded, "the codes were not used"
    monkeypatch.setattr(polyjoin.geopandas, "_codes", lambda series: None)
    for o, got in zip(options, fast):
        want = polyjoin.geopandas.join(frame, **o)
        assert [g.wkt for g in got.geometry] == [g.wkt for g in want.geometry], o
        assert got.drop(columns="geometry").equals(want.drop(columns="geometry")), o
    # Values of mixed kinds go to the dataset itself: 1 and 1.0 apart.
    mixed = frame.assign(kind=pandas.array([1, 1.0, 2, 1, 1.0, 2], dtype=object))
    joined = polyjoin.geopandas.join(mixed, by="kind")
    # Rows 0 (1) and 1 (1.0) meet at (1, 0) but stay apart.
    assert not any({(0.0, 0.0), (2.0, 0.0)} <= set(g.coords) for g in joined.geometry)
