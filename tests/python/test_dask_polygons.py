"""polyjoin.dask and polygons: asked for polygons or noding, it refuses
before anything is read, saying why (the partitions split what must be
seen whole) and what to use instead; without them it joins as before."""

import numpy as np
import pytest

pytest.importorskip("dask.array")

import polyjoin  # noqa: E402
import polyjoin.dask  # noqa: E402

REFUSED = {
    "polygons": (dict(polygons=True), "builds no polygons: a hole and its shell may lie in "
                                      "different partitions"),
    "kept lines": (dict(keep_lines=True), "builds no polygons"),
    "polygons, noded": (dict(polygons=True, node="crossings"), "builds no polygons"),
    "node at ends": (dict(node="ends"), "nodes no segments: a segment and the one that ends on "
                                        "it or crosses it may lie in different partitions"),
    "node as a flag": (dict(node=True), "nodes no segments"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_polygons_and_noding_are_refused_before_reading(tmp_path, case):
    options, message = REFUSED[case]
    # A file that is not there: a refusal after reading would name it instead.
    with pytest.raises(ValueError) as error:
        polyjoin.dask.join([str(tmp_path / "missing.wkt")], scheduler="synchronous", **options)
    text = str(error.value)
    assert message in text and "could not be exact" in text, case
    assert "polyjoin.polygonize" in text and "the tool" in text, case


@pytest.mark.parametrize("node", [None, "none", False])
def test_no_noding_asked_joins_as_before(node):
    segments = np.array([[[1, 0], [2, 0]], [[0, 0], [1, 0]], [[2, 0], [2, 1]]], dtype=float)
    got = polyjoin.dask.join(segments, scheduler="synchronous", partitions=2, node=node)
    expected = polyjoin.join(segments)
    assert np.array_equal(got.coords, expected.coords)
    assert np.array_equal(got.offsets, expected.offsets)
