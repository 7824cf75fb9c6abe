"""The WKB functions the QGIS plugin calls: records laid end to end in, the
ragged layout with Z, M and owners out; polylines back as WKB."""

import struct

import numpy as np
import pytest

from polyjoin import _core


def line(points, code=2, order="<"):
    dims = len(points[0]) if points else 2
    return (struct.pack(order + "BII", order == "<", code, len(points))
            + struct.pack(order + f"{dims * len(points)}d", *[v for p in points for v in p]))


def collection(parts, code=7):
    return struct.pack("<BII", 1, code, len(parts)) + b"".join(parts)


POINT = struct.pack("<BI2d", 1, 1, 9, 9)
CURVE = line([(0, 0), (1, 1), (2, 0)], code=8)


def read(records, ids=None):
    lengths = np.array([len(r) for r in records], dtype=np.int64)
    return _core.lines_from_wkb_records(b"".join(records), lengths, ids)


def test_records_of_every_flavour_give_vertices_z_m_and_owners():
    got = read([line([(0, 0), (1, 0)]), b"", line([(1, 0, 5), (2, 0, 6)], 1002, ">"),
                collection([line([(2, 0, 7), (3, 0, 8)], 2002)], 5)])
    nan = np.nan
    assert got.xy.tolist() == [[0, 0], [1, 0], [1, 0], [2, 0], [2, 0], [3, 0]]
    assert np.array_equal(got.z, [nan, nan, 5, 6, nan, nan], equal_nan=True)
    assert np.array_equal(got.m, [nan, nan, nan, nan, 7, 8], equal_nan=True)
    assert got.offsets.tolist() == [0, 2, 4, 6]
    assert got.owners.tolist() == [0, 2, 3]
    assert got.refused.shape == (0, 2)
    plain = read([line([(0, 0), (1, 0)])])
    assert plain.z is None and plain.m is None


def test_records_that_are_not_lines_alone_are_refused_whole_with_their_outer_type():
    got = read([POINT, line([(0, 0), (1, 0)]), collection([line([(5, 5), (6, 6)]), POINT]),
                CURVE])
    assert got.refused.tolist() == [[0, 1], [2, 7], [3, 8]]
    assert got.xy.tolist() == [[0, 0], [1, 0]] and got.owners.tolist() == [1]


@pytest.mark.parametrize("case,records,lengths,message", [
    ("cut short", [line([(0, 0), (1, 0)])[:-1]], None, "feature 70: its WKB ends early"),
    ("non-finite x", [line([(0, 0), (1, 0)]), line([(0, 0), (np.inf, 0)])], None,
     "feature 71: vertex 1 is not a finite point"),
    ("a MultiLineString of points", [collection([POINT], 5)], None,
     "feature 70: its WKB is a MultiLineString that holds a Point"),
    ("lengths past the data", [line([(0, 0), (1, 0)])], [10**6], "runs past the"),
    ("negative length", [line([(0, 0), (1, 0)])], [-1], "lengths\\[0\\] = -1"),
    ("lengths short of the data", [line([(0, 0), (1, 0)])], [0], "add up to 0 of the 41"),
])
def test_broken_records_are_value_errors_naming_the_feature(case, records, lengths, message):
    lengths = np.array([len(r) for r in records] if lengths is None else lengths, np.int64)
    with pytest.raises(ValueError, match=message):
        _core.lines_from_wkb_records(b"".join(records), lengths, [70, 71][:len(lengths)])


def test_line_strings_written_read_back_with_z_and_m():
    coords = np.array([[0, 0, 1, 10], [1, 0, 2, 20], [5, 5, 3, 30], [6, 6, 4, 40]], float)
    records = _core.wkb_line_strings(coords, np.array([0, 2, 4]), has_z=True, has_m=True)
    assert [r[:5] for r in records] == [struct.pack("<BI", 1, 3002)] * 2
    got = read(records)
    assert got.xy.tolist() == coords[:, :2].tolist()
    assert got.z.tolist() == coords[:, 2].tolist() and got.m.tolist() == coords[:, 3].tolist()


@pytest.mark.parametrize("case,coords,offsets,message", [
    ("offsets past coords", np.zeros((2, 2)), [0, 3], "past the 2 vertices"),
    ("decreasing offsets", np.zeros((3, 2)), [0, 2, 1], "must not decrease"),
    ("a width that is not the layout's", np.zeros((2, 3)), [0, 2], "shape \\(m, 2\\)"),
])
def test_writing_checks_offsets_against_coords(case, coords, offsets, message):
    with pytest.raises(ValueError, match=message):
        _core.wkb_line_strings(coords, np.array(offsets, np.int64), has_z=False, has_m=False)
