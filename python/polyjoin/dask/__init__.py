"""Joining on a Dask cluster, with exactly the polylines of ``polyjoin.join``.

``polyjoin.dask.join(inputs, client=...)`` reads files (or takes a Dask array
of segments) in parallel, finds the segments' components across partitions,
joins each component whole with the engine and puts the polylines in the
order one machine gives: same polylines, same order, same vertex order, for
every option set. See ``_stages`` for how, and docs/scale.md for what bounds
it: without ``split_at_junctions`` (or with a tolerance) one component is
joined by one task, so one giant component must fit one worker's memory.

Every worker must be able to import ``polyjoin``; with ``output``, every
worker must see the output folder's parent (a local cluster, or a shared
file system).
"""

from __future__ import annotations

import operator
import os
import shutil
import sys
import time
import uuid

import numpy as np

import polyjoin

from . import _files, _stages
from ._stages import InputError

__all__ = ["join", "InputError"]

# Segments per partition that a worker joins comfortably, with room for the
# engine's own tables.
SEGMENTS_PER_PARTITION = 2_000_000


def _pick(value, *path):
    for key in path:
        value = value[key]
    return value


class _Progress:
    def __init__(self, report):
        self.report = report
        self.started = time.perf_counter()
        self.last = self.started

    def __call__(self, stage, detail=""):
        now = time.perf_counter()
        if self.report is True:
            print(f"polyjoin.dask: {stage:<7} {now - self.last:7.2f} s  {detail}",
                  file=sys.stderr, flush=True)
        elif callable(self.report):
            self.report(stage, now - self.last, detail)
        self.last = now


def _wait_in_order(futures, describe=None):
    """Waits for all; raises the first error in the futures' order, so that the
    error of the earliest bad input is the one reported."""
    from distributed import wait

    wait(futures)
    for future in futures:
        if future.status == "error":
            raise future.exception()
        if future.status == "cancelled":
            raise RuntimeError(f"a task was cancelled: {future.key}")


def _parts_of(client, inputs, input_format, token):
    """Futures of the input parts, and a name for error messages."""
    try:
        import dask.array as da
    except ImportError:  # pragma: no cover - dask is a dependency of distributed
        da = None
    if da is not None and isinstance(inputs, da.Array):
        if inputs.ndim != 3 or inputs.shape[1] != 2 or inputs.shape[2] not in (2, 3):
            raise ValueError(f"segments must have shape (n, 2, 2) or (n, 2, 3), not {inputs.shape}")
        inputs = inputs.rechunk({1: -1, 2: -1}).astype(np.float64)
        return client.compute(list(inputs.to_delayed().ravel()))
    if isinstance(inputs, np.ndarray):
        if inputs.ndim != 3 or inputs.shape[1] != 2 or inputs.shape[2] not in (2, 3):
            raise ValueError(f"segments must have shape (n, 2, 2) or (n, 2, 3), not {inputs.shape}")
        chunks = max(1, -(-len(inputs) // SEGMENTS_PER_PARTITION))
        return client.scatter([np.ascontiguousarray(c, dtype=np.float64)
                               for c in np.array_split(inputs, chunks)])
    paths = [os.fspath(p) for p in ([inputs] if isinstance(inputs, (str, os.PathLike)) else inputs)]
    if not paths:
        raise ValueError("no inputs")
    for path in paths:
        _files.format_of(path, input_format)  # unknown formats fail before any work
    return [client.submit(_files.read_segments, path, input_format,
                          key=f"polyjoin-read-{k}-{token}", pure=False)
            for k, path in enumerate(paths)]


def _output_folder(output):
    output = os.path.abspath(os.fspath(output))
    if os.path.exists(output) and (not os.path.isdir(output) or os.listdir(output)):
        raise FileExistsError(f"{output}: exists and is not an empty folder")
    parent, name = os.path.split(output)
    os.makedirs(parent, exist_ok=True)
    # Beside the output, so that the final rename stays on one file system.
    temporary = os.path.join(parent, f".{name}.partial-{uuid.uuid4().hex[:12]}")
    os.mkdir(temporary)
    return output, temporary


def _write_range(pieces, plan, path, fmt, first_index, provenance):
    poly = _stages.gather_output(pieces, plan)
    _files.write_polylines(path, _stages.to_result(poly, provenance), fmt, first_index)
    return len(poly["lengths"])


def _gather_range(pieces, plan):
    return _stages.gather_output(pieces, plan)


def join(
    inputs,
    *,
    client=None,
    output=None,
    format="wkt",
    input_format=None,
    partitions=None,
    decimals=None,
    tolerance=None,
    directed=False,
    split_at_junctions=False,
    provenance=False,
    progress=False,
):
    """Joins segments on a Dask cluster; the polylines are those of ``polyjoin.join``
    on all the segments in input order.

    ``inputs`` is a list of files (txt, csv, wkt, geojson, dxf or npy, by
    extension or ``input_format``), read one task each, in that order, with
    the tool's readers (lines with Z give 3-D segments); or a Dask array
    of segments of shape (n, 2, 2) or (n, 2, 3), one part per chunk; or a
    numpy array of that shape. The options are those of ``polyjoin.join``.

    Without ``output`` the result is returned as a ``polyjoin.JoinResult``
    (for results that fit the client). With ``output``, a folder that must
    not exist (or be empty), one file per output range is written there in
    ``format`` (wkt or csv), named ``part-00000.wkt`` and so on in output
    order; the files are written to a folder beside it and renamed into place
    only when all are written, so that a failed run leaves nothing behind.
    Returns then a dict with the number of polylines and the files.

    ``client`` is a ``distributed.Client`` (the default client otherwise);
    ``partitions`` is how many partitions route, join and write (by default
    the cluster's threads, more for large inputs); ``progress`` True prints
    one line per stage on standard error, or a callable receives (stage,
    seconds, detail).
    """
    from distributed import default_client

    options = dict(decimals=decimals, tolerance=tolerance, directed=directed,
                   split_at_junctions=split_at_junctions, provenance=provenance)
    polyjoin.join(np.zeros((0, 2, 2)), **options)  # the engine checks the options
    if output is not None and format not in _files.WRITE_FORMATS:
        raise ValueError(f"unknown output format '{format}' (one of "
                         f"{', '.join(_files.WRITE_FORMATS)})")
    client = client or default_client()
    report = _Progress(progress)
    token = uuid.uuid4().hex[:10]
    futures = []
    temporary = None
    done = False
    try:
        if output is not None:
            output, temporary = _output_folder(output)

        def submit(function, *args, name, index=0):
            future = client.submit(function, *args, key=f"polyjoin-{name}-{index}-{token}",
                                   pure=False)
            futures.append(future)
            return future

        def pick(future, *path, name, index):
            return submit(_pick, future, *path, name=name, index=index)

        parts = _parts_of(client, inputs, input_format, token)
        futures.extend(parts)
        stats_f = [submit(_stages.part_stats, p, name="stats", index=i)
                   for i, p in enumerate(parts)]
        _wait_in_order(stats_f)
        stats = client.gather(stats_f)
        total = sum(s[0] for s in stats)
        if partitions is None:
            threads = sum(client.nthreads().values()) or 1
            partitions = max(threads, -(-total // SEGMENTS_PER_PARTITION))
        P = int(partitions)
        if P < 1:
            raise ValueError("partitions must be at least 1")
        plan = _stages.make_plan(stats, P, options)
        report("read", f"{len(parts)} parts, {total} segments, {P} partitions")

        routed = [submit(_stages.route, p, i, plan, name="route", index=i)
                  for i, p in enumerate(parts)]
        pieces = [[pick(r, j, name=f"routed{i}", index=j) for j in range(P)]
                  for i, r in enumerate(routed)]
        locals_ = [submit(_stages.local, [pieces[i][j] for i in range(len(parts))], j, plan,
                          options, name="local", index=j) for j in range(P)]
        states = [pick(l, 0, name="state", index=j) for j, l in enumerate(locals_)]
        links = [pick(l, 1, name="links", index=j) for j, l in enumerate(locals_)]
        _wait_in_order(states + links)
        ghosts = sum(client.gather(
            [submit(lambda l: len(l["ghost_seg"]), l, name="ghosts", index=j)
             for j, l in enumerate(links)]))
        report("local", f"components in each partition, {ghosts} ghost ends")

        merged = submit(_stages.merge, links, plan, name="merge")
        moves = [pick(merged, 0, j, name="move", index=j) for j in range(P)]
        moved = pick(merged, 1, name="moved", index=0)
        exported = [submit(_stages.export, states[j], moves[j], j, plan, name="export", index=j)
                    for j in range(P)]
        sent = [[pick(e, k, name=f"sent{j}", index=k) for k in range(P)]
                for j, e in enumerate(exported)]
        _wait_in_order(exported + [moved])
        report("merge", f"{client.gather(moved)} segments move to their component's partition")

        joined = [submit(_stages.join_part, [sent[j][k] for j in range(P)], plan, options, P,
                         name="join", index=k) for k in range(P)]
        ranges = [[pick(jn, 0, o, name=f"ranged{k}", index=o) for o in range(P)]
                  for k, jn in enumerate(joined)]
        counts_f = [pick(jn, 1, name="counts", index=k) for k, jn in enumerate(joined)]
        _wait_in_order(counts_f)
        counts = np.sum(np.array(client.gather(counts_f), dtype=np.int64).reshape(P, P), axis=0)
        firsts = np.concatenate([[0], np.cumsum(counts)])
        report("join", f"{int(firsts[-1])} polylines")

        if output is None:
            gathered = [submit(_gather_range, [ranges[k][o] for k in range(P)], plan,
                               name="gather", index=o) for o in range(P)]
            _wait_in_order(gathered)
            polys = client.gather(gathered)
            result = _stages.to_result(_stages._concat(polys, plan["dims"]), provenance)
            report("gather", f"{len(result)} polylines")
            done = True
            return result

        width = max(5, len(str(P - 1)))
        names = [f"part-{o:0{width}d}.{format}" for o in range(P)]
        written = [submit(_write_range, [ranges[k][o] for k in range(P)], plan,
                          os.path.join(temporary, names[o]), format, int(firsts[o]), provenance,
                          name="write", index=o) for o in range(P)]
        _wait_in_order(written)
        os.rename(temporary, output)
        temporary = None
        report("write", f"{len(names)} files in {output}")
        done = True
        return dict(polylines=int(firsts[-1]), files=[os.path.join(output, n) for n in names])
    finally:
        if not done:
            # Nothing more of this run is wanted; the rest is released anyway.
            client.cancel(futures)
        if temporary is not None:
            shutil.rmtree(temporary, ignore_errors=True)
