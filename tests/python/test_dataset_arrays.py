"""A Dataset built from arrays: line strings with offsets against the same
segments given one by one, numpy columns against the same values as lists,
and the shapes it refuses."""
import numpy as np
import pytest

import polyjoin
from polyjoin import _core

NAN = float("nan")


def test_line_strings_give_the_dataset_their_segments_give():
    # Three features: a 3-D line of two parts, a line of one vertex (no
    # segment) and an empty one, then a line whose vertices lack Z and M.
    coords = np.array([[0, 0, 1], [1, 0, 2], [2, 0, 3], [5, 5, 4], [6, 6, 5], [9, 9, NAN],
                       [7, 7, NAN], [8, 8, 6]], dtype=np.float64)
    m = np.array([10, 11, 12, 13, 14, 15, NAN, 17], dtype=np.float64)
    offsets = np.array([0, 3, 5, 6, 6, 8])
    part_feature = np.array([0, 0, 1, 1, 2])
    ragged = _core.dataset(coords, offsets=offsets, m=m, feature=part_feature,
                           feature_ids=np.array([40, 41, 42]))
    ends = np.array([[0, 1], [1, 2], [3, 4], [6, 7]])
    plain = _core.dataset(coords[ends], m=m[ends], feature=np.array([0, 0, 0, 2]),
                          feature_ids=np.array([40, 41, 42]))
    assert len(ragged) == len(plain) == 4
    for name in ("segments", "z", "m", "feature", "feature_ids"):
        np.testing.assert_array_equal(getattr(ragged, name), getattr(plain, name), err_msg=name)
    joined = [polyjoin.join(d, provenance=True) for d in (ragged, plain)]
    np.testing.assert_array_equal(joined[0].coords, joined[1].coords)
    assert joined[0].fids == joined[1].fids == [[40], [40], [42]]


def test_line_strings_without_features_are_one_feature_each():
    ragged = _core.dataset(np.array([[0, 0], [1, 0], [2, 0], [3, 0]], dtype=np.float64),
                           offsets=np.array([0, 2, 4]))
    assert ragged.feature.tolist() == [0, 1] and ragged.feature_ids.tolist() == [0, 1]


COLUMNS = {  # name: (field, numpy column, the same values as a list)
    "booleans": (("flag", "integer", "boolean"), np.array([True, False, True]),
                 [True, False, True]),
    "masked integers": (("n", "integer"), np.ma.array([7, 8, 9], mask=[False, True, False],
                                                      dtype=np.int32), [7, None, 9]),
    "unsigned integers": (("u", "integer64"), np.array([1, 65535, 0], dtype=np.uint16),
                          [1, 65535, 0]),
    "NaN in an integer field is NULL": (("n", "integer64"), np.array([1.0, NAN, 3.0]),
                                        [1.0, NAN, 3.0]),
    "reals keep NaN and -0.0": (("r", "real"), np.ma.array([NAN, -0.0, 2.5], mask=[0, 0, 1]),
                                [NAN, -0.0, None]),
    "UTF-8 bytes, padded and masked": (
        ("s", "string"), np.ma.array(["é".encode(), b"", b"road"], mask=[False, False, True]),
        ["é", "", None]),
    "other arrays go value by value": (("s", "string"), np.array(["a", "b", "c"], dtype=object),
                                       ["a", "b", "c"]),
}


@pytest.mark.parametrize("case", COLUMNS)
def test_a_numpy_column_holds_what_the_same_list_holds(case):
    field, array, values = COLUMNS[case]
    segments = np.zeros((3, 2, 2))
    got = _core.dataset(segments, fields=[field], columns=[array]).column(field[0])
    listed = _core.dataset(segments, fields=[field], columns=[values]).column(field[0])
    if case == "NaN in an integer field is NULL":
        assert got == [1.0, None, 3.0]  # as a list's NaN is: NULL, not a number
    assert repr(got) == repr(listed)  # NaN, -0.0 and the values' types alike


REFUSED = {
    "offsets that decrease": (dict(offsets=np.array([0, 3, 2])), "must not decrease"),
    "offsets past the vertices": (dict(offsets=np.array([0, 5])), "within the vertices"),
    "vertices of another shape": (dict(segments=np.zeros((4, 2, 2)), offsets=np.array([0, 4])),
                                  "shape (v, 2) or (v, 3)"),
    "M per segment end with offsets": (dict(offsets=np.array([0, 4]), m=np.zeros((3, 2))),
                                       "one value per vertex"),
    "a feature per segment with offsets": (dict(offsets=np.array([0, 4]),
                                                feature=np.array([0, 0, 0])),
                                           "one value per line string"),
    "a numpy column too short": (dict(fields=[("n", "integer")], columns=[np.array([1, 2])]),
                                 "field n must have one value per feature"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_what_the_dataset_refuses_says_which_input(case):
    arguments, message = REFUSED[case]
    arguments = dict(arguments)
    segments = arguments.pop("segments", np.zeros((4, 2)) if "offsets" in arguments
                             else np.zeros((3, 2, 2)))
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        _core.dataset(segments, **arguments)
