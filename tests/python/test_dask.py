"""polyjoin.dask on a local cluster of four worker processes: the polylines
equal polyjoin.join's on the whole input, bit for bit and in the same order,
also when a worker dies mid-run; bad input names its file and line and leaves
no folder behind; the workers' reader warnings reach the caller; what needs
no cluster is refused before one is asked for anything."""

import gc
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

dask_array = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import polyjoin  # noqa: E402
import polyjoin.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def walks(seed, walks=40, steps=60, size=24, jitter=0.0):
    """Random walks on a lattice that fills every partition's cells, so that
    components cross every border and loops close across them; repeated
    edges are duplicates, and a walk that stays put is a zero-length segment.
    The segments are shuffled, about half of them turned round."""
    rng = np.random.default_rng(seed)
    moves = np.array([(1, 0), (-1, 0), (0, 1), (0, -1), (1, 0), (0, 1), (0, 0)])
    segments = []
    for _ in range(walks):
        p = rng.integers(0, size, 2)
        for _ in range(steps):
            q = np.clip(p + moves[rng.integers(len(moves))], 0, size - 1)
            segments.append((p.copy(), q.copy()))
            p = q
    # One snake through every row: a component that spans every partition.
    for y in range(size):
        xs = range(size - 1) if y % 2 == 0 else range(size - 1, 0, -1)
        segments += [((x, y), (x + (1 if y % 2 == 0 else -1), y)) for x in xs]
        segments.append(((xs[-1] + (1 if y % 2 == 0 else -1), y),
                         (xs[-1] + (1 if y % 2 == 0 else -1), y + 1)))
    segments = np.array(segments, dtype=np.float64)[rng.permutation(len(segments))]
    turned = rng.random(len(segments)) < 0.5
    segments[turned] = segments[turned][:, ::-1]
    return segments + rng.uniform(-jitter, jitter, segments.shape)


def signed_zeros():
    """Ends at -0 and 0 are one key; the vertex is the earliest end's bits."""
    s = walks(7, walks=10, steps=30, size=6) - 3.0
    s[s == 0] = -0.0
    s[::3][s[::3] == -0.0] = 0.0
    return s


def with_z(segments):
    z = np.random.default_rng(0).uniform(0, 100, segments.shape[:2] + (1,))
    return np.concatenate([segments, z], axis=2)


def mixed_z(segments, seed=0):
    """Z on some lines only, as when a 2-D file meets a 3-D one: two in five
    segments without Z (NaN), and one end in ten missing its Z alone."""
    rng = np.random.default_rng(seed)
    z = with_z(segments)
    z[rng.random(len(z)) < 0.4, :, 2] = np.nan
    z[:, :, 2][rng.random(z.shape[:2]) < 0.1] = np.nan
    return z


CASES = {
    "exact": (lambda: walks(1), {}),
    "exact, signed zeros": (signed_zeros, {}),
    "directed": (lambda: walks(2), dict(directed=True)),
    "split at junctions": (lambda: walks(3), dict(split_at_junctions=True)),
    "directed, split": (lambda: walks(4), dict(directed=True, split_at_junctions=True)),
    "decimals 1": (lambda: walks(5, jitter=0.04), dict(decimals=1)),
    "decimals 0, split": (lambda: walks(6, jitter=0.4), dict(decimals=0, split_at_junctions=True)),
    "tolerance": (lambda: walks(8, jitter=0.03), dict(tolerance=0.1)),
    "tolerance, split": (lambda: walks(9, jitter=0.03), dict(tolerance=0.1, split_at_junctions=True)),
    "tolerance 0": (lambda: walks(10), dict(tolerance=0.0)),
    "with z, split": (lambda: with_z(walks(11)), dict(split_at_junctions=True)),
}
# Every option set again on lines of which some have no Z: the vertex takes
# the Z (and source) of the earliest end that has one, also at a junction
# whose ends lie in several components.
CASES.update({f"{name}, mixed Z": (lambda make=make: mixed_z(make()), options)
              for name, (make, options) in list(CASES.items()) if "with z" not in name})


def assert_same_bits(case, got, want):
    for field in ("coords", "offsets", "closed", "sources", "segments", "reversed"):
        a, b = getattr(got, field), getattr(want, field)
        assert (a is None) == (b is None), f"{case}: {field} present in only one result"
        if a is None:
            continue
        assert a.shape == b.shape, f"{case}: {field} of shape {a.shape}, not {b.shape}"
        assert a.tobytes() == b.tobytes(), f"{case}: {field} differs"


@pytest.mark.parametrize("case", CASES)
def test_cluster_joins_as_one_machine(client, case):
    make, options = CASES[case]
    segments = make()
    # Sources and Z are compared either way; the mixed-Z variants need no
    # second run without provenance.
    for provenance in (True,) if "mixed Z" in case else (False, True):
        want = polyjoin.join(segments, provenance=provenance, **options)
        lines = dask_array.from_array(segments, chunks=(len(segments) // 9 + 1, 2, -1))
        got = polyjoin.dask.join(lines, client=client, partitions=6, provenance=provenance,
                                 **options)
        assert len(want) > 5, case
        assert_same_bits(f"{case}, provenance {provenance}", got, want)


def test_files_that_mix_2d_and_3d_join_with_z(client, tmp_path):
    # The 2-D file's ends have no Z (NaN), as in the tool; where they meet
    # 3-D ends, the vertex takes the Z that is there, also at junctions whose
    # ends fall in several components.
    flat, raised = walks(seed=11), with_z(walks(seed=12))
    (tmp_path / "flat.txt").write_text("".join(
        f"{a[0]!r} {a[1]!r} {b[0]!r} {b[1]!r}\n" for a, b in flat.tolist()))
    (tmp_path / "raised.wkt").write_text("".join(
        f"LINESTRING Z ({a[0]!r} {a[1]!r} {a[2]!r}, {b[0]!r} {b[1]!r} {b[2]!r})\n"
        for a, b in raised.tolist()))
    whole = np.concatenate([np.concatenate([flat, np.full((len(flat), 2, 1), np.nan)], axis=2),
                            raised])
    for options in ({}, dict(split_at_junctions=True), dict(decimals=0, split_at_junctions=True)):
        want = polyjoin.join(whole, provenance=True, **options)
        got = polyjoin.dask.join([str(tmp_path / "flat.txt"), str(tmp_path / "raised.wkt")],
                                 client=client, partitions=4, provenance=True, **options)
        assert_same_bits(f"2-D and 3-D files, {options}", got, want)


def write_inputs(folder, segments, formats):
    """The segments over one file per format, in order."""
    paths = []
    for k, (fmt, part) in enumerate(zip(formats, np.array_split(segments, len(formats)))):
        path = os.path.join(folder, f"in{k}.{fmt}")
        rows = part.tolist()
        with open(path, "w") as f:
            if fmt == "wkt":
                f.writelines(f"LINESTRING ({a[0]!r} {a[1]!r}, {b[0]!r} {b[1]!r})\n" for a, b in rows)
            elif fmt == "csv":
                f.write("x0,y0,x1,y1\n")
                f.writelines(f"{a[0]!r},{a[1]!r},{b[0]!r},{b[1]!r}\n" for a, b in rows)
            elif fmt == "txt":
                f.write("# one segment a line\n")
                f.writelines(f"{a[0]!r} {a[1]!r}  {b[0]!r}\t{b[1]!r}\n" for a, b in rows)
            elif fmt == "geojson":
                import json
                json.dump({"type": "FeatureCollection", "features": [
                    {"type": "Feature", "properties": {},
                     "geometry": {"type": "LineString", "coordinates": [a, b]}} for a, b in rows]}, f)
        paths.append(path)
    return paths


def expected_text(segments, fmt, **options):
    """The lines the tool's writer gives for polyjoin.join's polylines, without
    the CSV header."""
    lines = polyjoin._core.write_text(fmt, polyjoin.join(segments, **options)).decode()
    return lines.splitlines()[1 if fmt == "csv" else 0:]


def features(text):
    import json
    return json.loads(text)["features"]


@pytest.mark.parametrize("fmt", ["wkt", "csv", "geojson"])
def test_files_in_files_out(client, tmp_path, fmt):
    segments = walks(12, jitter=0.02)
    inputs = write_inputs(tmp_path, segments, ["wkt", "csv", "txt", "geojson", "wkt"])
    out = tmp_path / "out"
    summary = polyjoin.dask.join(inputs, client=client, output=out, format=fmt, partitions=5,
                                 decimals=1)
    files = sorted(os.listdir(out))
    assert files == [f"part-{k:05d}.{fmt}" for k in range(5)], fmt
    text = []
    for name in files:
        if fmt == "geojson":  # a FeatureCollection each, numbered on across them
            text += features((out / name).read_text())
            continue
        body = (out / name).read_text().splitlines()
        if fmt == "csv":
            assert body[0] == "polyline,point,x,y", name
            body = body[1:]
        text += body
    if fmt == "geojson":
        want = features(polyjoin._core.write_text(fmt, polyjoin.join(segments, decimals=1)))
    else:
        want = expected_text(segments, fmt, decimals=1)
    assert text == want, fmt
    assert summary["polylines"] == len(polyjoin.join(segments, decimals=1)), fmt
    assert sorted(os.listdir(tmp_path)) == sorted([os.path.basename(p) for p in inputs] + ["out"])


def kill_own_worker_once(block, marker):
    """A part whose first computation kills its worker process (only in a
    worker: dask also calls it on the client, on an empty block)."""
    if len(block) and not os.path.exists(marker):
        open(marker, "w").close()
        os._exit(1)
    return block


def kill_busiest_worker(client):
    """SIGKILL of the worker holding the most results (its nanny restarts it)."""
    held = client.run(lambda dask_worker: len(dask_worker.data))
    busiest = max(held, key=held.get)
    pid = client.run(os.getpid, workers=[busiest])[busiest]
    os.kill(pid, signal.SIGKILL)


@pytest.mark.parametrize("how", ["task kills its worker", "worker killed after the local stage",
                                 "numpy input, worker killed after the local stage"])
def test_killed_worker_changes_nothing(client, tmp_path, how):
    segments = walks(13)
    options = dict(split_at_junctions=True, provenance=True)
    lines = dask_array.from_array(segments, chunks=(len(segments) // 8 + 1, 2, 2))
    if how.startswith("numpy"):
        lines = segments
    progress = None
    if how == "task kills its worker":
        lines = lines.map_blocks(kill_own_worker_once, str(tmp_path / "killed"),
                                 meta=np.empty((0, 2, 2)))
    else:
        def progress(stage, seconds, detail):
            if stage == "local":
                kill_busiest_worker(client)
    out = tmp_path / "out"
    before = set(client.run(os.getpid).values())
    polyjoin.dask.join(lines, client=client, output=out, format="csv", partitions=6,
                       progress=progress, **options)
    client.wait_for_workers(4, timeout=30)
    assert set(client.run(os.getpid).values()) != before, f"{how}: no worker died"
    text = []
    for name in sorted(os.listdir(out)):
        text += (out / name).read_text().splitlines()[1:]
    assert text == expected_text(segments, "csv", **options), how
    left = ["killed", "out"] if how == "task kills its worker" else ["out"]
    assert sorted(os.listdir(tmp_path)) == left, how


BAD_INPUTS = {
    "csv, a word": ("csv", "0,0,1,1\n1,1,2,2\n1,x,2,2\n", ":3:3: expected a number, found 'x'"),
    "txt, three numbers": ("txt", "# c\n0 0 1 1\n\n1 1 2\n", ":4:6: expected 4 numbers"),
    "csv, not finite": ("csv", "0,0,1,1\n1,1,nan,2\n", ":2:5: coordinate nan is not a finite number"),
    "wkt, no parenthesis": ("wkt", "LINESTRING (0 0, 1 1)\nLINESTRING 1 1, 2 2)\n",
                            ":2:12: expected '('"),
    "wkt, one number": ("wkt", "LINESTRING (0 0, 1 1)\n\nLINESTRING (1 1, 2)\n",
                        ":3:19: expected a number, found ')'"),
    "geojson, bad json": ("geojson", '{"type": "LineString",\n "coordinates": [[0, 0] [1, 1]]}',
                          ":2:25: invalid JSON"),
    # Once a segmentation fault in every worker that tried it.
    "geojson, nested 70,000 deep": ("geojson", '{"type":"LineString","x":' + "[" * 70000 +
                                    "]" * 70000 + ',"coordinates":[[0,0],[1,1]]}',
                                    ":1:281: arrays and objects nested too deeply"),
    "csv, an empty field": ("csv", "0,0,1,1\n1,2,,4,5\n", ":2:5: column 3 (x1) is empty"),
}


@pytest.mark.parametrize("case", BAD_INPUTS)
def test_bad_input_names_file_and_line(client, tmp_path, case):
    fmt, text, message = BAD_INPUTS[case]
    segments = walks(14, walks=6, steps=10)
    inputs = write_inputs(tmp_path, segments, ["wkt"] * 5)
    bad = tmp_path / f"bad.{fmt}"
    bad.write_text(text)
    inputs.insert(3, str(bad))
    with pytest.raises(polyjoin.dask.InputError) as error:
        polyjoin.dask.join(inputs, client=client, output=tmp_path / "out", partitions=4)
    assert f"{bad}{message}" in str(error.value), case
    assert not any(name.startswith(("out", ".out")) for name in os.listdir(tmp_path)), case
    # Nor the parent folders a failed run made.
    with pytest.raises(polyjoin.dask.InputError):
        polyjoin.dask.join(inputs, client=client, output=tmp_path / "np1" / "sub" / "out")
    assert not (tmp_path / "np1").exists(), case


def test_several_bad_inputs_name_the_earliest(client, tmp_path):
    # The earliest bad file fails last (its error is at the end of many
    # lines), the later ones at once: the message names the earliest still.
    segments = walks(16, walks=4, steps=10)
    inputs = write_inputs(tmp_path, segments, ["wkt"] * 3)
    late = tmp_path / "slow.csv"
    late.write_text("0,0,1,1\n" * 200_000 + "1,x,2,2\n")
    quick = [tmp_path / f"quick{i}.csv" for i in range(3)]
    for path in quick:
        path.write_text("1,x,2,2\n")
    inputs[1:1] = [str(late), *map(str, quick)]
    with pytest.raises(polyjoin.dask.InputError) as error:
        polyjoin.dask.join(inputs, client=client, partitions=4)
    assert str(error.value).startswith(f"{late}:200001:3:"), str(error.value)


def test_command_line(client, tmp_path):
    segments = walks(15)
    inputs = write_inputs(tmp_path, segments, ["wkt", "csv", "wkt"])
    scheduler = client.scheduler.address
    command = [sys.executable, "-m", "polyjoin.dask", "--scheduler", scheduler,
               "--split-at-junctions", "--to", "wkt", *inputs, "-o", str(tmp_path / "out")]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "polylines in" in run.stderr and "polyjoin.dask: join" in run.stderr, run.stderr
    text = []
    for name in sorted(os.listdir(tmp_path / "out")):
        text += (tmp_path / "out" / name).read_text().splitlines()
    assert text == expected_text(segments, "wkt", split_at_junctions=True)

    (tmp_path / "bad.csv").write_text("0 0 1\n")
    command[-3:-2] = [str(tmp_path / "bad.csv")]
    command[-1] = str(tmp_path / "out2")
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 2, run.stderr
    assert f"{tmp_path / 'bad.csv'}:1:6: expected 4 numbers" in run.stderr, run.stderr
    # polyjoin's own lines only, none of Dask's logging, also from a local
    # cluster of the command's own.
    assert all(line.startswith("polyjoin.dask: ") for line in run.stderr.splitlines()), run.stderr
    own = [sys.executable, "-m", "polyjoin.dask", "--workers", "2", "--quiet", *inputs[:1],
           str(tmp_path / "bad.csv"), "-o", str(tmp_path / "out3")]
    run = subprocess.run(own, capture_output=True, text=True, timeout=120)
    assert run.returncode == 2, run.stderr
    lines = run.stderr.splitlines()
    assert len(lines) == 1, run.stderr
    assert lines[0].startswith(f"polyjoin.dask: {tmp_path / 'bad.csv'}:1:6: expected 4 numbers")
    assert not (tmp_path / "out2").exists()


def test_the_same_call_twice_and_at_once(client):
    from concurrent.futures import ThreadPoolExecutor

    segments = mixed_z(walks(16, walks=10, steps=20))
    options = dict(split_at_junctions=True, provenance=True)
    want = polyjoin.join(segments, **options)

    def run(_):
        return polyjoin.dask.join(segments, client=client, partitions=2, **options)

    for k in range(2):
        assert_same_bits(f"call {k}", run(k), want)
    with ThreadPoolExecutor(3) as pool:
        for k, got in enumerate(pool.map(run, range(3))):
            assert_same_bits(f"concurrent call {k}", got, want)


def test_a_stage_is_let_go_once_the_next_has_read_it(client, tmp_path):
    # What the client still refers to, the workers keep: a stage held to the
    # end would put every stage's data on the workers at once.
    held = {}

    def progress(stage, seconds, detail):
        gc.collect()  # what only a reference cycle holds goes soon anyway
        held[stage] = {str(key).split("-")[0] for key in client.refcount}

    lines = dask_array.from_array(walks(14), chunks=(400, 2, 2))
    polyjoin.dask.join(lines, client=client, output=tmp_path / "out", partitions=4,
                       split_at_junctions=True, progress=progress)
    done = {"merge": {"_as_segments", "route", "local"},
            "join": {"_as_segments", "route", "local", "export", "merge"},
            "write": {"local", "export", "join_part"}}
    for stage, names in done.items():
        assert not held[stage] & names, f"after {stage}: {held[stage] & names} still held"


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
@pytest.mark.parametrize("scheduler", [None, "threads", "synchronous"])
def test_groups_under_every_scheduler(client, scheduler):
    segments = mixed_z(walks(17, jitter=0.03))
    groups = np.random.default_rng(17).integers(0, 3, len(segments))
    for options in (dict(split_at_junctions=True), dict(decimals=1, split_at_junctions=True),
                    dict(tolerance=0.1)):
        want = polyjoin.join(segments, groups=groups, provenance=True, **options)
        lines = dask_array.from_array(segments, chunks=(len(segments) // 5 + 1, 2, -1))
        got = polyjoin.dask.join(lines, client=client if scheduler is None else None,
                                 scheduler=scheduler, partitions=4, groups=groups,
                                 provenance=True, **options)
        assert_same_bits(f"{scheduler}, {options}", got, want)


def test_npy_files_may_lack_z(client, tmp_path):
    segments = mixed_z(walks(18, walks=8, steps=20))
    np.save(tmp_path / "z.npy", segments)
    got = polyjoin.dask.join([str(tmp_path / "z.npy")], client=client, partitions=3,
                             provenance=True)
    assert_same_bits("npy with NaN Z", got, polyjoin.join(segments, provenance=True))


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_stopped_run_leaves_nothing(client, tmp_path, signum):
    """The signal comes once the local stage is done; the run must then stop
    with 128 + the signal and leave neither the output, its partial folder nor
    the parents it made. A run that ends before the signal lands is tried
    again on more segments."""
    rng = np.random.default_rng(19)
    for n in (400_000, 1_600_000, 4_000_000):
        np.save(tmp_path / "in.npy", rng.integers(0, 2000, (n, 2, 2)).astype(np.float64))
        out = tmp_path / "new" / "sub" / "out"
        run = subprocess.Popen(
            [sys.executable, "-m", "polyjoin.dask", "--scheduler", client.scheduler.address,
             "--partitions", "4", str(tmp_path / "in.npy"), "-o", str(out)],
            stderr=subprocess.PIPE, text=True)
        for line in run.stderr:
            if line.startswith("polyjoin.dask: local"):
                run.send_signal(signum)
                break
        rest = run.stderr.read()
        code = run.wait(timeout=120)
        if code == 0:
            import shutil
            shutil.rmtree(tmp_path / "new")
            continue
        assert code == 128 + signum, rest
        assert "nothing written" in rest, rest
        assert sorted(os.listdir(tmp_path)) == ["in.npy"], signum
        return
    pytest.skip("every run ended before the signal came")


def drawing(lines, texts):
    """A DXF drawing of ``lines`` (a list of (x0, y0, x1, y1)) and ``texts``
    TEXT entities, which the reader leaves out with a warning."""
    body = ["0", "SECTION", "2", "ENTITIES"]
    for x0, y0, x1, y1 in lines:
        body += ["0", "LINE", "8", "0", "10", str(x0), "20", str(y0), "11", str(x1), "21", str(y1)]
    for k in range(texts):
        body += ["0", "TEXT", "8", "0", "10", "0", "20", "0", "40", "1", "1", f"label {k}"]
    return "\n".join(body + ["0", "ENDSEC", "0", "EOF"]) + "\n"


def test_readers_warnings_reach_the_caller_once_each_in_input_order(client, tmp_path):
    import warnings

    paths = [tmp_path / "two.dxf", tmp_path / "plain.wkt", tmp_path / "one.dxf"]
    paths[0].write_text(drawing([(0, 0, 1, 1)], texts=2))
    paths[1].write_text("LINESTRING (1 1, 2 2)\n")
    paths[2].write_text(drawing([(2, 2, 3, 3)], texts=1))
    inputs = [str(p) for p in paths]
    want = [f"{p}: {w}" for p in inputs
            for w in polyjoin._core.read_text(open(p, "rb").read(), "dxf" if p.endswith("dxf")
                                              else "wkt", p).warnings]
    assert [w.split(": ")[1] for w in want] == ["left out 2 TEXT", "left out 1 TEXT"]

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = polyjoin.dask.join(inputs, client=client, partitions=2)
    assert len(result) == 1
    left_out = [w for w in caught if "left out" in str(w.message)]
    assert [str(w.message) for w in left_out] == want
    # Raised at the caller's line, as polyjoin.read raises its own.
    assert {(w.category, w.filename) for w in left_out} == {(UserWarning, __file__)}

    command = [sys.executable, "-m", "polyjoin.dask", "--scheduler", client.scheduler.address,
               "--quiet", *inputs, "-o", str(tmp_path / "out")]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr.splitlines() == [f"polyjoin.dask: warning: {w}" for w in want], run.stderr


def test_a_non_finite_end_is_named_by_its_place_in_the_input(client):
    # Several bad segments over several chunks: whichever task sees one first,
    # the message is polyjoin.join's on the same array, naming the earliest.
    flat, raised = walks(20, walks=8, steps=50), mixed_z(walks(21, walks=8, steps=50))
    cases = {
        "2-D, the earliest in the third chunk": (flat, [(250, 1, 0, np.inf), (420, 0, 1, np.nan),
                                                        (len(flat) - 1, 1, 1, -np.inf)]),
        "3-D, Z missing elsewhere": (raised, [(333, 0, 0, np.nan), (340, 1, 1, np.nan)]),
    }
    for case, (segments, bad) in cases.items():
        for at, end, axis, value in bad:
            segments[at, end, axis] = value
        with pytest.raises(polyjoin.InputError) as want:
            polyjoin.join(segments)
        assert f"segment {bad[0][0]} " in str(want.value), case
        chunked = dask_array.from_array(segments, chunks=(100, 2, -1))
        for kind, lines in (("dask", chunked), ("numpy", segments)):
            with pytest.raises(polyjoin.dask.InputError) as got:
                polyjoin.dask.join(lines, client=client, partitions=3)
            assert str(got.value) == str(want.value), f"{case}, {kind}"


@pytest.mark.parametrize("place", ["a link to an empty folder", "below a file"])
def test_an_unusable_output_place_fails_before_any_reading(client, tmp_path, place):
    (tmp_path / "empty").mkdir()
    (tmp_path / "file").write_text("")
    output = {"a link to an empty folder": tmp_path / "link",
              "below a file": tmp_path / "file" / "sub" / "out"}[place]
    (tmp_path / "link").symlink_to(tmp_path / "empty")
    # An input that fails when read: the place must be refused first.
    (tmp_path / "bad.csv").write_text("0,0,x,1\n")
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError) as error:
        polyjoin.dask.join([str(tmp_path / "bad.csv")], client=client, output=output)
    assert str(error.value).startswith(f"{output}: "), place
    assert sorted(os.listdir(tmp_path)) == before and not os.listdir(tmp_path / "empty"), place


def unreachable_scheduler():
    """A bound port where nothing listens, held so that no one else takes it."""
    import socket

    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    return sock, f"tcp://127.0.0.1:{sock.getsockname()[1]}"


def test_command_line_refuses_what_it_can_before_any_cluster(tmp_path):
    # Given a scheduler that never answers, a refusal that waited for a
    # cluster would be a connection error instead; without one, --workers
    # that is not a positive count once hung or silently meant every core.
    (tmp_path / "in.wkt").write_text("LINESTRING (0 0, 1 1)\n")
    (tmp_path / "empty").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "empty")
    sock, nowhere = unreachable_scheduler()
    cases = {
        "no workers": (["--workers", "0"], "--workers must be a positive count, not 0"),
        "negative workers": (["--workers", "-1"], "--workers must be a positive count, not -1"),
        "decimals out of range": (["--scheduler", nowhere, "--decimals", "16"], "decimals"),
        "no partitions": (["--scheduler", nowhere, "--partitions", "0"], "partitions"),
        "output a link": (["--scheduler", nowhere, "-o", str(tmp_path / "link")],
                          f"{tmp_path / 'link'}: is a link"),
        "nothing listens": (["--scheduler", nowhere],
                            f"cannot reach the scheduler at {nowhere}: "),
        "no port": (["--scheduler", "localhost"], "cannot reach the scheduler at localhost: "),
    }
    with sock:
        for case, (options, message) in cases.items():
            run = subprocess.run([sys.executable, "-m", "polyjoin.dask", str(tmp_path / "in.wkt"),
                                  "-o", str(tmp_path / "out"), *options],
                                 capture_output=True, text=True, timeout=60)
            assert run.returncode == 2, f"{case}: {run.stderr}"
            lines = run.stderr.splitlines()
            assert len(lines) == 1 and lines[0].startswith(f"polyjoin.dask: {message}"), \
                f"{case}: {run.stderr}"
            assert sorted(os.listdir(tmp_path)) == ["empty", "in.wkt", "link"], case


@pytest.mark.parametrize("options, scale", [
    ({"tolerance": 0}, 1e11),           # fixed-point world coordinates
    ({"tolerance": 0.5}, 1e300),
    ({"decimals": 15}, 1e300),
    ({"decimals": 0}, 1e15),
], ids=["tolerance 0, 2e9 wide", "tolerance, 1e300 wide", "15 decimals, 1e300 wide",
        "0 decimals, 1e15 wide"])
def test_any_extent_the_tool_takes(options, scale):
    segments = walks(17, walks=6, steps=20) * scale / 100
    expected = polyjoin.join(segments, **options)
    got = polyjoin.dask.join(segments, scheduler="synchronous", partitions=4, **options)
    assert np.array_equal(got.coords, expected.coords)
    assert np.array_equal(got.offsets, expected.offsets)


def _geo_frame():
    geopandas = pytest.importorskip("geopandas")
    shapely_geometry = pytest.importorskip("shapely.geometry")
    segments = walks(12, walks=6, steps=20, size=8)
    geometries = [shapely_geometry.LineString(s) for s in segments[:-2]]
    # A part of several line strings and a missing geometry among them.
    geometries += [shapely_geometry.MultiLineString(list(segments[-2:])), None]
    return geopandas.GeoDataFrame({"n": np.arange(len(geometries))}, geometry=geometries)


def _frame_of(values, partitions=3):
    pandas = pytest.importorskip("pandas")
    dask_frame = pytest.importorskip("dask.dataframe")
    return dask_frame.from_pandas(pandas.DataFrame({"geometry": values}),
                                  npartitions=partitions)


INPUT_KINDS = {
    "GeoDataFrame": lambda: _geo_frame(),
    "GeoSeries": lambda: _geo_frame().geometry,
    "Dask DataFrame of GeoDataFrames": lambda: pytest.importorskip("dask.dataframe").from_pandas(
        _geo_frame(), npartitions=3),
    "Dask DataFrame of WKB": lambda: _frame_of(
        [None if g is None else g.wkb for g in _geo_frame().geometry]),
    "Dask DataFrame of WKT": lambda: _frame_of(
        [None if g is None else g.wkt for g in _geo_frame().geometry]),
    "list of arrays": lambda: list(walks(13, walks=5, steps=10, size=6)),
    "(coords, offsets)": lambda: (walks(14, walks=5, steps=10, size=6).reshape(-1, 2),
                                  np.arange(0, 101, 2)),
}


@pytest.mark.parametrize("kind", INPUT_KINDS)
def test_every_input_of_the_one_join_joins_on_the_cluster(client, kind):
    lines = INPUT_KINDS[kind]()
    # polyjoin.join on the same input in memory, or on the GeoDataFrame a
    # Dask DataFrame is made of.
    whole = lines.compute() if hasattr(lines, "compute") else lines
    if "WKB" in kind or "WKT" in kind:
        whole = _geo_frame()
    want = polyjoin.join(whole, provenance=True)
    got = polyjoin.dask.join(lines, client=client, partitions=2, provenance=True)
    assert len(want) > 1
    assert_same_bits(kind, got, want)


@pytest.mark.parametrize("bad", [{"a": 1}, 3, np.float64(2.0), [object()]],
                         ids=["dict", "int", "scalar", "list of objects"])
def test_anything_else_is_refused_by_both_joins_in_one_sentence(bad):
    with pytest.raises((TypeError, ValueError), match="must be segments of shape .* a pair "
                       r"\(coords, offsets\).* a GeoDataFrame") as plain:
        polyjoin.join(bad)
    with pytest.raises(type(plain.value), match="must be segments .* a Dask DataFrame"):
        polyjoin.dask.join(bad, scheduler="synchronous")
