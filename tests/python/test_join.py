import sys
import threading

import numpy as np
import pytest

import join_model
import polyjoin


def lattice_walks(seed, walks=6, steps=14, size=5, jitter=0.0):
    """Random walks on a small lattice, so that chains cross, branch and close;
    their segments shuffled and about half of them turned round."""
    rng = np.random.default_rng(seed)
    moves = np.array([(1, 0), (-1, 0), (0, 1), (0, -1)])
    segments = []
    for _ in range(walks):
        p = rng.integers(0, size, 2)
        for _ in range(steps):
            q = np.clip(p + moves[rng.integers(4)], 0, size - 1)
            segments.append((p.copy(), q.copy()))
            p = q
    segments = np.array(segments, dtype=np.float64)[rng.permutation(len(segments))]
    turned = rng.random(len(segments)) < 0.5
    segments[turned] = segments[turned][:, ::-1]
    return segments + rng.uniform(-jitter, jitter, segments.shape)


def with_z(segments, seed):
    z = np.random.default_rng(seed).uniform(0, 100, segments.shape[:2] + (1,))
    return np.concatenate([segments, z], axis=2)


def model_of(segments, **options):
    return join_model.join([((s[0][0], s[0][1]), (s[1][0], s[1][1])) for s in segments.tolist()],
                           **options)


def assert_matches_model(case, segments, result, groups=None, provenance=True, **options):
    expected = model_of(segments, groups=groups, **options)
    assert result.offsets.tolist() == expected["offsets"], case
    assert result.coords[:, :2].tolist() == [list(p) for p in expected["points"]], case
    assert result.closed.tolist() == expected["closed"], case
    assert result.sources.tolist() == expected["sources"], case
    if provenance:
        assert result.segments.tolist() == expected["segments"], case
        assert result.reversed.tolist() == expected["reversed"], case


OPTION_SETS = {
    "exact": {},
    "directed": dict(directed=True),
    "split": dict(split_at_junctions=True),
    "directed split": dict(directed=True, split_at_junctions=True),
    "decimals 1": dict(decimals=1),
    "decimals 0": dict(decimals=0),
    "tolerance": dict(tolerance=0.05),
    "tolerance 0": dict(tolerance=0.0),
    "tolerance split": dict(tolerance=0.05, split_at_junctions=True),
}
INPUTS = {
    "lattice": dict(seed=1),
    "jittered lattice": dict(seed=2, jitter=0.01),
    "one long walk": dict(seed=3, walks=1, steps=90, size=8),
}


@pytest.mark.parametrize("options_name", OPTION_SETS)
@pytest.mark.parametrize("input_name", INPUTS)
def test_segments_join_as_the_model_does(input_name, options_name):
    case = f"{input_name}, {options_name}"
    segments = lattice_walks(**INPUTS[input_name])
    options = OPTION_SETS[options_name]
    result = polyjoin.join(segments, provenance=True, **options)
    assert_matches_model(case, segments, result, **options)


@pytest.mark.parametrize("options_name", ["exact", "decimals 1", "tolerance", "split"])
def test_groups_keep_segments_apart(options_name):
    segments = lattice_walks(seed=4, jitter=0.01)
    groups = np.random.default_rng(4).integers(0, 3, len(segments)).astype(np.uint32)
    options = OPTION_SETS[options_name]
    result = polyjoin.join(segments, groups=groups, provenance=True, **options)
    assert_matches_model(options_name, segments, result, groups=groups.tolist(), **options)
    for i in range(len(result)):
        assert len(set(groups[result.segments[result.items(i)]])) == 1, options_name


def test_z_comes_from_the_source_end():
    segments = with_z(lattice_walks(seed=5), seed=5)
    result = polyjoin.join(segments)
    assert result.coords.shape[1] == 3
    ends = segments.reshape(-1, 3)
    np.testing.assert_array_equal(result.coords, ends[result.sources])
    assert_matches_model("z", segments, result, provenance=False)


def test_a_vertex_takes_the_z_that_is_there():
    # A line without Z (NaN) meeting one with it: the joint keeps the Z.
    segments = np.array([[[0, 0, np.nan], [1, 0, np.nan]], [[1, 0, 5], [2, 0, 6]]])
    coords = polyjoin.join(segments).coords
    assert np.array_equal(coords, [[0, 0, np.nan], [1, 0, 5], [2, 0, 6]], equal_nan=True)


def test_ragged_line_strings_join_as_their_segments():
    rng = np.random.default_rng(6)
    lengths = [3, 1, 0, 5, 2, 4]  # one lone vertex and one empty line string
    coords = rng.integers(0, 4, (sum(lengths), 3)).astype(np.float64)
    offsets = np.concatenate([[0], np.cumsum(lengths)])
    segments = np.array([coords[v:v + 2] for i in range(len(lengths))
                         for v in range(offsets[i], offsets[i + 1] - 1)])
    for options_name in ["exact", "split", "tolerance"]:
        options = OPTION_SETS[options_name]
        ragged = polyjoin.join((coords, offsets), provenance=True, **options)
        flat = polyjoin.join(segments, provenance=True, **options)
        for name in ["coords", "offsets", "closed", "sources", "segments", "reversed"]:
            np.testing.assert_array_equal(getattr(ragged, name), getattr(flat, name),
                                          err_msg=f"{options_name}: {name}")
        assert_matches_model(options_name, segments[:, :, :2], ragged, **options)
    # Shapely 2's to_ragged_array gives offsets as a tuple.
    assert polyjoin.join((coords, (offsets,))).offsets.tolist() == \
        polyjoin.join((coords, offsets)).offsets.tolist()


@pytest.mark.parametrize("case,segments,options,lines", [
    ("nothing", np.zeros((0, 2, 2)), {}, []),
    ("minus zero is zero", np.array([[[-0.0, 0], [1, 1]], [[1, 1], [0.0, -0.0]]]), {},
     [[[1, 1], [-0.0, 0], [1, 1]]]),
    ("zero length", np.array([[[1, 1], [1, 1]], [[0, 0], [1, 1]]]), {},
     [[[0, 0], [1, 1], [1, 1]]]),
    ("ties to even", np.array([[[0.25, 0], [1, 0]], [[0.2, 0], [-1, 0]]]), dict(decimals=1),
     [[[-1, 0], [0.2, 0], [1, 0]]]),
    ("integers are coordinates", np.array([[[0, 0], [1, 0]], [[2, 0], [1, 0]]]), {},
     [[[0, 0], [1, 0], [2, 0]]]),
])
def test_small_cases(case, segments, options, lines):
    result = polyjoin.join(segments, **options)
    assert [result.line(i).tolist() for i in range(len(result))] == lines, case
    assert result.coords.dtype == np.float64 and result.offsets.dtype == np.int64, case
    assert result.segments is None and result.reversed is None, case


def test_a_tuple_of_two_segments_is_segments():
    # Only a one-dimensional second item makes a tuple the pair (coords, offsets).
    pair = (((0, 0), (1, 0)), ((0, 1), (1, 1)))
    assert len(polyjoin.join(pair)) == 2
    assert len(polyjoin.join(list(pair))) == 2
    assert polyjoin.join((np.array([[0, 0], [1, 0], [2, 0]]), [0, 3])).offsets.tolist() == [0, 3]


def test_lines_index_as_python_does_and_results_pickle():
    import pickle
    result = polyjoin.join(np.array([[[0, 0], [1, 0]], [[5, 5], [6, 6]], [[6, 6], [7, 5]]]),
                           provenance=True)
    assert [result.line(i).tolist() for i in (-1, -2)] == [result.line(1).tolist(),
                                                            result.line(0).tolist()]
    assert result.items(-1) == result.items(1)
    for i in (2, -3):
        with pytest.raises(IndexError, match=f"polyline {i} is out of range for 2 polylines"):
            result.line(i)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(result, protocol=protocol))
        for name in ("coords", "offsets", "closed", "sources", "segments", "reversed"):
            assert np.array_equal(getattr(back, name), getattr(result, name)), (protocol, name)


GOOD = np.array([[[0, 0], [1, 0]], [[1, 0], [1, 1]]], dtype=np.float64)
BAD_INPUTS = {
    "segments of points": (lambda: polyjoin.join(np.zeros((3, 2))), ValueError, "shape"),
    "four coordinates": (lambda: polyjoin.join(np.zeros((3, 2, 4))), ValueError, "shape"),
    "three ends": (lambda: polyjoin.join(np.zeros((3, 3, 2))), ValueError, "shape"),
    "strings": (lambda: polyjoin.join(np.array([[["a", "b"], ["c", "d"]]])), TypeError, "dtype"),
    "complex": (lambda: polyjoin.join(GOOD.astype(complex)), TypeError, "dtype"),
    "objects": (lambda: polyjoin.join(GOOD.astype(object)), TypeError, "dtype"),
    "nan x": (lambda: polyjoin.join(np.array([[[0, 0], [1, 1]], [[np.nan, 0], [1, 1]]])),
              ValueError, "segment 1 has a non-finite"),
    "infinite y in coords": (lambda: polyjoin.join((np.array([[0, 0], [0, np.inf]]), [0, 2])),
                             ValueError, "line string 0: vertex 1 has a non-finite"),
    "nan in a later line string": (
        lambda: polyjoin.join((np.array([[0, 0], [1, 0], [1, 0], [np.nan, 1]]), [0, 2, 4])),
        ValueError, "line string 1: vertex 1 has a non-finite"),
    "coords of segments": (lambda: polyjoin.join((GOOD, [0, 2])), ValueError, "coords must"),
    "decreasing offsets": (lambda: polyjoin.join((np.zeros((4, 2)), [0, 3, 2, 4])), ValueError,
                           "must not decrease"),
    "offsets past coords": (lambda: polyjoin.join((np.zeros((4, 2)), [0, 5])), ValueError,
                            "past the 4 vertices"),
    "negative offsets": (lambda: polyjoin.join((np.zeros((4, 2)), [-1, 2])), ValueError,
                         "negative"),
    "float offsets": (lambda: polyjoin.join((np.zeros((4, 2)), [0.0, 4.0])), TypeError,
                      "integers"),
    "triple": (lambda: polyjoin.join((np.zeros((4, 2)), [0, 4], None)), ValueError, "pair"),
    "unknown option": (lambda: polyjoin.join(GOOD, decimal=2), TypeError, "decimal"),
    "option by position": (lambda: polyjoin.join(GOOD, 2), TypeError, "positional"),
    "decimals 16": (lambda: polyjoin.join(GOOD, decimals=16), ValueError, "decimals"),
    "fractional decimals": (lambda: polyjoin.join(GOOD, decimals=1.5), TypeError, "decimals"),
    "decimals and tolerance": (lambda: polyjoin.join(GOOD, decimals=1, tolerance=0.1),
                               ValueError, "together"),
    "negative tolerance": (lambda: polyjoin.join(GOOD, tolerance=-1), ValueError, "tolerance"),
    "nan tolerance": (lambda: polyjoin.join(GOOD, tolerance=float("nan")), ValueError,
                      "tolerance"),
    "text tolerance": (lambda: polyjoin.join(GOOD, tolerance="1"), TypeError, "tolerance"),
    "groups too short": (lambda: polyjoin.join(GOOD, groups=[0]), ValueError,
                         "1 values for 2 segments"),
    "negative groups": (lambda: polyjoin.join(GOOD, groups=[0, -1]), ValueError, "groups"),
    "float groups": (lambda: polyjoin.join(GOOD, groups=[0.0, 1.0]), TypeError, "groups"),
    "masked values": (lambda: polyjoin.join(np.ma.masked_array(GOOD, mask=GOOD > 0.5)),
                      ValueError, "masked"),
    "integers past 2**53": (lambda: polyjoin.join(np.array([[[2**53 + 1, 0], [0, 0]]])),
                            ValueError, "beyond 2\\*\\*53"),
    "uint64 offsets past int64": (
        lambda: polyjoin.join((np.zeros((4, 2)), np.array([0, 2**63 + 1], dtype=np.uint64))),
        ValueError, "past the largest index"),
}


@pytest.mark.parametrize("case", BAD_INPUTS)
def test_bad_input_is_a_clear_exception(case):
    call, error, fragment = BAD_INPUTS[case]
    with pytest.raises(error, match=fragment):
        call()


def test_the_join_lets_other_threads_run():
    # With a switch interval longer than the test, a thread that holds the GIL
    # keeps it until it releases it. The main thread can run only when the
    # join releases it, and the joining thread cannot finish until the main
    # thread waits again: so the main thread sees the join unfinished.
    segments = lattice_walks(seed=7, walks=200, steps=1000, size=300)
    started, state = threading.Event(), {"finished": False}

    def work():
        started.set()
        state["result"] = polyjoin.join(segments)
        state["finished"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        progress = sum(1 for _ in range(10000))
        finished_while_counting = state["finished"]
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert progress == 10000
    assert not finished_while_counting, "the main thread ran only after the join"
    assert len(state["result"]) > 0


def test_version_is_the_projects():
    import pathlib
    import re
    text = (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    assert polyjoin.__version__ == re.search(r"project\(polyjoin VERSION ([0-9.]+)", text)[1]


def test_ctrl_c_interrupts_a_long_join():
    """SIGINT while the engine works raises KeyboardInterrupt promptly, not
    when the join ends: the handler must run well before an uninterrupted
    join of the same input would finish. The input (ends of a hub, all within
    the tolerance) grows until such a join takes two seconds or more."""
    import signal
    import time

    def hub(n):
        x = np.arange(n) * 1e-9
        return np.stack([np.stack([x, np.zeros(n)], 1), np.stack([x + 5, np.zeros(n)], 1)], 1)

    n, took = 62_500, 0.0
    while took < 2.0 and n < 4_000_000:
        n *= 2
        start = time.perf_counter()
        polyjoin.join(hub(n), tolerance=1.0)
        took = time.perf_counter() - start
    if took < 2.0:
        pytest.skip("no input here keeps the join busy for two seconds")
    segments = hub(n)
    handled = []

    def on_sigint(signum, frame):
        handled.append(time.perf_counter())
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, on_sigint)
    try:
        sent = []
        sender = threading.Timer(0.1, lambda: (sent.append(time.perf_counter()),
                                               signal.pthread_kill(threading.main_thread().ident,
                                                                   signal.SIGINT)))
        start = time.perf_counter()
        sender.start()
        with pytest.raises(KeyboardInterrupt):
            polyjoin.join(segments, tolerance=1.0)
        sender.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert handled and sent
    assert handled[0] - sent[0] < took / 2, (handled[0] - sent[0], took)


def test_a_results_arrays_are_read_only_and_a_built_result_holds_copies():
    result = polyjoin.join(GOOD, provenance=True)
    for name in ("coords", "offsets", "closed", "sources", "segments", "reversed"):
        with pytest.raises(ValueError, match="read-only"):
            getattr(result, name)[0] = 0
    offsets = result.offsets.copy()  # the way to an array one can change
    built = polyjoin.JoinResult(result.coords, offsets, result.closed, result.sources)
    offsets[-1] = 10**9
    assert built.offsets.tolist() == result.offsets.tolist()
    assert not built.offsets.flags.writeable


# A result whose arrays were changed after all (numpy lets a built result's
# own copies be made writable again, and any array be reshaped), read back by
# each reader of results. Run apart, so that a crash fails the test rather
# than ending pytest.
CHANGED_RESULT = """
import json, sys
import numpy as np
import polyjoin, polyjoin.shapely
from polyjoin import _core

base = polyjoin.join(np.array([[[0, 0], [1, 0]], [[1, 0], [2, 0]], [[5, 5], [6, 6]]], float))
readers = {
    "line_strings": polyjoin.shapely.line_strings,
    "write_text": lambda r: _core.write_text("wkt", r),
    "line": lambda r: r.line(1),
    "items": lambda r: r.items(1),
}
def past_the_end(o): o[-1] = 10**9
def decreasing(o): o[1] = 0
def negative_start(o): o[0] = -5
def reshaped(o): o.shape = (1, len(o))
got = {}
for change in (past_the_end, decreasing, negative_start, reshaped):
    for name, read in readers.items():
        r = polyjoin.JoinResult(base.coords, base.offsets, base.closed, base.sources)
        r.offsets.flags.writeable = True
        change(r.offsets)
        try:
            read(r)
            got[change.__name__ + " " + name] = "read"
        except ValueError as error:
            got[change.__name__ + " " + name] = "ValueError"
print(json.dumps(got))
"""


def test_a_changed_result_is_a_value_error_for_every_reader():
    import json
    import subprocess
    run = subprocess.run([sys.executable, "-c", CHANGED_RESULT], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    got = json.loads(run.stdout)
    assert len(got) == 16 and set(got.values()) == {"ValueError"}, got
