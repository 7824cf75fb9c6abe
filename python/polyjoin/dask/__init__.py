"""Joining on a Dask cluster, with exactly the polylines of ``polyjoin.join``.

``polyjoin.dask.join(inputs, client=...)`` reads files (or takes a Dask array
of segments) in parallel, finds the segments' components across partitions,
joins each component whole with the engine and puts the polylines in the
order one machine gives: same polylines, same order, same vertex order, for
every option set. See ``_stages`` for how, and docs/scale.md for what bounds
it: without ``split_at_junctions`` (or with a tolerance) one component is
joined by one task, so one giant component must fit one worker's memory.

The stages (``_stages``) are strung into a Dask graph once and run by
whichever Dask scheduler is asked for: a ``distributed`` cluster (``client``,
or the default client), or ``scheduler="threads"`` or ``"synchronous"`` in
this process. Every input is recomputable: files are read by tasks, and a
numpy array is cut into chunks held in the graph itself, so a dead worker's
parts are computed again. Task names are drawn afresh for every call, so the
same call may run twice, or twice at once, on one client.

Every worker must be able to import ``polyjoin``; with ``output``, every
worker must see the output folder's parent (a local cluster, or a shared
file system).
"""

from __future__ import annotations

import contextlib
import numbers
import os
import sys
import time
import warnings
from typing import Any, Callable, Optional, Sequence, Union

import numpy as np

import polyjoin
from polyjoin import _core
from polyjoin.errors import InputError

from . import _files, _stages
from ._output import OutputFolder

__all__ = ["join", "InputError"]

# Segments per partition that a worker joins comfortably, with room for the
# engine's own tables.
SEGMENTS_PER_PARTITION = 2_000_000


class _Progress:
    def __init__(self, report: Union[bool, Callable[[str, float, str], Any]]) -> None:
        self.report = report
        self.last = time.perf_counter()

    def __call__(self, stage: str, detail: str = "") -> None:
        now = time.perf_counter()
        if self.report is True:
            print(f"polyjoin.dask: {stage:<7} {now - self.last:7.2f} s  {detail}",
                  file=sys.stderr, flush=True)
        elif callable(self.report):
            self.report(stage, now - self.last, detail)
        self.last = now


def _read_part(path: str, fmt: Optional[str]) -> Any:
    """A file's segments, or its InputError as a value: the client raises the
    error of the earliest bad input, whichever task fails first."""
    try:
        return _files.read_segments(path, fmt)
    except InputError as error:
        return error


def _as_segments(block: Any) -> np.ndarray:
    return np.ascontiguousarray(block, dtype=np.float64)


def _stats(part: Any) -> Any:
    return part if isinstance(part, Exception) else _stages.part_stats(part)


def _ghosts(links: dict) -> int:
    return len(links["ghost_seg"])


def _write_range(pieces: list, plan: dict, path: str, fmt: str, counts: list, output: int,
                 provenance: bool) -> int:
    poly = _stages.gather_output(pieces, plan)
    # The CSV numbering goes on from the polylines of the earlier ranges.
    first_index = int(np.sum(np.array(counts, dtype=np.int64).reshape(-1, plan["partitions"])
                             [:, :output]))
    _files.write_polylines(path, _stages.to_result(poly, provenance), fmt, first_index)
    return len(poly["lengths"])


def _parts(inputs: Any, input_format: Optional[str], delayed: Any) -> list:
    """The input parts as delayed arrays (or InputErrors), in input order."""
    try:
        import dask.array as da
    except ImportError:  # pragma: no cover - dask.array needs numpy, which is here
        da = None
    if da is not None and isinstance(inputs, da.Array):
        _core.segment_dimensions(inputs.shape, "segments")
        # The dtypes polyjoin.join takes, checked before any work.
        polyjoin._real_array("segments", np.empty(0, dtype=inputs.dtype))
        inputs = inputs.rechunk({1: -1, 2: -1})
        return [delayed(_as_segments, pure=False)(block) for block in inputs.to_delayed().ravel()]
    if isinstance(inputs, np.ndarray):
        _core.segment_dimensions(inputs.shape, "segments")
        inputs = polyjoin._real_array("segments", inputs)
        chunks = max(1, -(-len(inputs) // SEGMENTS_PER_PARTITION))
        # Each chunk a literal of the graph: the scheduler keeps it, so a part
        # lost with its worker is sent again.
        return [delayed(_as_segments, pure=False)(chunk)
                for chunk in np.array_split(inputs, chunks)]
    paths = [os.fspath(p) for p in ([inputs] if isinstance(inputs, (str, os.PathLike)) else inputs)]
    if not paths:
        raise ValueError("no inputs")
    for path in paths:
        _files.format_of(path, input_format)  # unknown formats fail before any work
    return [delayed(_read_part, pure=False)(path, input_format) for path in paths]


def _part_groups(groups: Any, inputs: Any, counts: Sequence[int]) -> list:
    """The groups of each part, checked as polyjoin.join checks them."""
    if groups is None:
        return [None] * len(counts)
    try:
        import dask.array as da
        if isinstance(groups, da.Array):
            groups = groups.compute()
    except ImportError:  # pragma: no cover
        pass
    array = polyjoin._groups_array(groups)
    if array.ndim != 1 or len(array) != sum(counts):
        raise ValueError(f"groups has {len(array)} values for {sum(counts)} segments")
    bounds = np.concatenate([[0], np.cumsum(counts)])
    return [array[bounds[i]:bounds[i + 1]] for i in range(len(counts))]


def join(
    inputs: Any,
    *,
    client: Any = None,
    scheduler: Optional[str] = None,
    output: Optional[Union[str, "os.PathLike[str]"]] = None,
    format: str = "wkt",
    input_format: Optional[str] = None,
    partitions: Optional[int] = None,
    groups: Any = None,
    decimals: Optional[int] = None,
    tolerance: Optional[float] = None,
    directed: bool = False,
    split_at_junctions: bool = False,
    provenance: bool = False,
    progress: Union[bool, Callable[[str, float, str], Any]] = False,
) -> Any:
    """Joins segments with Dask; the polylines are those of ``polyjoin.join``
    on all the segments in input order.

    ``inputs`` is a list of files (txt, csv, wkt, geojson, dxf or npy, by
    extension or ``input_format``), read one task each, in that order, with
    the tool's readers (lines with Z give 3-D segments); or a Dask array
    of segments of shape (n, 2, 2) or (n, 2, 3), one part per chunk; or a
    numpy array of that shape. ``groups`` (one integer per segment over all
    inputs, a numpy or Dask array) and the options are those of
    ``polyjoin.join``.

    Without ``output`` the result is returned as a ``polyjoin.JoinResult``
    (for results that fit the client). With ``output``, a folder that must
    not exist (or be empty), one file per output range is written there in
    ``format`` (wkt, csv, geojson or dxf, as the tool writes them; CSV and
    GeoJSON number the polylines on across the files), named ``part-00000.wkt`` and so on in output
    order; the files are written to a folder beside it and renamed into place
    only when all are written, so that a failed or interrupted run leaves
    nothing behind, not even the parent folders it made. Returns then a dict
    with the number of polylines and the files.

    ``client`` is a ``distributed.Client`` (the default client otherwise);
    ``scheduler`` ("threads", "synchronous" or "processes", Dask's local
    schedulers) runs the same graph without a cluster. ``partitions`` is how many
    partitions route, join and write (by default the cluster's threads, more
    for large inputs); ``progress`` True prints one line per stage on
    standard error, or a callable receives (stage, seconds, detail).
    """
    import dask

    options = dict(decimals=decimals, tolerance=tolerance, directed=directed,
                   split_at_junctions=split_at_junctions, provenance=provenance)
    # The one check of the join's options, the tool's and polyjoin.join's.
    _core.check_options(**options)
    if output is not None and format not in _files.WRITE_FORMATS:
        raise ValueError(f"unknown output format '{format}' (one of "
                         f"{', '.join(_files.WRITE_FORMATS)})")
    if partitions is not None:
        if isinstance(partitions, bool) or not isinstance(partitions, numbers.Integral):
            raise TypeError(f"partitions must be an integer, not {type(partitions).__name__}")
        if partitions < 1:
            raise ValueError("partitions must be at least 1")
    if scheduler is None:
        if client is None:
            from distributed import default_client
            client = default_client()
        run_with: Any = client
        nthreads = client.nthreads()
        threads = sum(nthreads.values()) or 1
        workers = sorted(nthreads)
    else:
        run_with = scheduler
        threads = os.cpu_count() or 1
        workers = []
    report = _Progress(progress)

    def on_worker_of(j: int, function: Callable, *args: Any) -> Any:
        """The task function(*args) of partition ``j``. A partition's tasks go
        to one worker, partitions dealt round the workers, so that no worker
        holds more partitions than its share (the scheduler alone may put
        several on one); another worker takes them when that one is gone. The
        arguments are tasks of their own, made outside, where their data is."""
        where = (dask.annotate(workers=[workers[j % len(workers)]], allow_other_workers=True)
                 if workers else contextlib.nullcontext())
        with where:
            return delayed(function, pure=False)(*args)

    folder = OutputFolder(output) if output is not None else None
    # The newest stage's results. Each stage's are dropped as soon as the
    # next stage is persisted: the cluster then frees them once read, instead
    # of holding every stage to the end; the graph keeps their lineage, so a
    # lost result is still computed again.
    persisted: list = []

    def persist(*objects: Any) -> list:
        done = list(dask.persist(*objects, scheduler=run_with))
        persisted[:] = done
        return done

    def compute(*objects: Any) -> list:
        return list(dask.compute(*objects, scheduler=run_with))

    delayed = dask.delayed
    try:
        with warnings.catch_warnings():
            # The chunks of a numpy input are meant to be in the graph.
            warnings.filterwarnings("ignore", message="Large object")
            parts = persist(*_parts(inputs, input_format, delayed))
            stats = compute(*[delayed(_stats, pure=False)(p) for p in parts])
        for s in stats:
            if isinstance(s, Exception):
                raise s
        counts = [s[0] for s in stats]
        total = sum(counts)
        part_groups = _part_groups(groups, inputs, counts)
        P = int(partitions) if partitions is not None else max(
            threads, -(-total // SEGMENTS_PER_PARTITION))
        plan = _stages.make_plan(stats, P, options, grouped=groups is not None)
        report("read", f"{len(parts)} parts, {total} segments, {P} partitions")

        routed = [delayed(_stages.route, pure=False)(p, i, plan, g)
                  for i, (p, g) in enumerate(zip(parts, part_groups))]
        local_inputs = [[r[j] for r in routed] for j in range(P)]
        locals_ = persist(*[on_worker_of(j, _stages.local, local_inputs[j], j, plan, options)
                            for j in range(P)])
        # Nothing here may keep a finished stage's tasks: a delayed object
        # holds the futures of everything it was made from.
        del parts, routed, part_groups, local_inputs
        ghosts = compute(*[delayed(_ghosts, pure=False)(l[1]) for l in locals_])
        report("local", f"components in each partition, {sum(ghosts)} ghost ends")

        merged = delayed(_stages.merge, pure=False)([l[1] for l in locals_], plan)
        states = [l[0] for l in locals_]
        moves = [merged[0][j] for j in range(P)]
        merged, *exported = persist(merged, *[
            on_worker_of(j, _stages.export, states[j], moves[j], j, plan) for j in range(P)])
        del locals_, states, moves
        (moved,) = compute(merged[1])
        del merged
        report("merge", f"{moved} segments move to their component's partition")

        join_inputs = [[e[k] for e in exported] for k in range(P)]
        joined = persist(*[on_worker_of(k, _stages.join_part, join_inputs[k], plan, options, P)
                           for k in range(P)])
        del join_inputs, exported
        counts_by_part = compute(*[jn[1] for jn in joined])
        polylines = int(np.sum(counts_by_part))
        report("join", f"{polylines} polylines")

        ranges = [[jn[0][o] for jn in joined] for o in range(P)]
        del joined
        if folder is None:
            polys = persist(*[delayed(_stages.gather_output, pure=False)(ranges[o], plan)
                              for o in range(P)])
            del ranges
            polys = compute(*polys)
            result = _stages.to_result(_stages._concat(polys, plan["dims"]), options["provenance"])
            report("gather", f"{len(result)} polylines")
            return result

        width = max(5, len(str(P - 1)))
        names = [f"part-{o:0{width}d}.{format}" for o in range(P)]
        flat_counts = [c for row in counts_by_part for c in row]
        written = persist(*[delayed(_write_range, pure=False)(
            ranges[o], plan, os.path.join(folder.temporary, names[o]), format, flat_counts, o,
            options["provenance"]) for o in range(P)])
        del ranges
        compute(*written)
        folder.commit()
        report("write", f"{len(names)} files in {folder.path}")
        return dict(polylines=polylines, files=[os.path.join(folder.path, n) for n in names])
    finally:
        if folder is not None and not folder.committed:
            if client is not None and scheduler is None:
                # Nothing more of this run is wanted: stop its tasks before the
                # partial folder goes.
                from distributed import futures_of
                client.cancel(futures_of(persisted))
            folder.discard()
