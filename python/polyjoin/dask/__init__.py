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

A call runs in two steps: ``_Request`` checks every argument that needs no
cluster (the command line checks them so before it starts one), and
``_Run`` runs the stages on a scheduler, one method each: read, local,
merge, join, then gather or write.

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
from typing import Any, Callable, List, Optional, Sequence, Tuple, Union

import numpy as np

import polyjoin
from polyjoin import _core
from polyjoin.errors import InputError

from polyjoin import _inputs

from . import _files, _frames, _stages
from ._output import OutputFolder, check_place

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


def _read_part(path: str, fmt: Optional[str], group_by: Optional[List[str]],
               where: str = "") -> Tuple[Any, List[str], Any]:
    """A file's segments, or its InputError as a value (the client raises the
    error of the earliest bad input, whichever task fails first), the
    reader's warnings, which a worker could only print on its own stderr,
    and with group_by the file's own groups (see _files.local_groups)."""
    try:
        return _files.read_segments(path, fmt, group_by, where)
    except InputError as error:
        return error, [], None


def _as_segments(block: Any) -> Tuple[np.ndarray, List[str], None]:
    return np.ascontiguousarray(block, dtype=np.float64), [], None


def _representatives(part: Tuple[Any, List[str], Any]) -> Any:
    """The fields and each group's first values of a part, for the client."""
    return None if part[2] is None else part[2][1:]


def _global_groups(part: Tuple[Any, List[str], Any], numbers: np.ndarray) -> np.ndarray:
    """A part's segments' groups in the numbering of all the parts."""
    return numbers[part[2][0]]


def _survey(part: Tuple[Any, List[str], Any]) -> Tuple[Any, List[str], Any]:
    """(stats, warnings, problem) of a part: the problem is its InputError, or
    the offset in the part of its first segment with a non-finite x or y,
    which the client names by its position in the whole input."""
    segments, notes = part[0], part[1]
    if isinstance(segments, Exception):
        return None, notes, segments
    stats = _stages.part_stats(segments)
    if not stats[0] or stats[2] is not None:  # empty, or a box of finite ends
        return stats, notes, None
    bad = ~np.isfinite(segments[:, :, :2]).all(axis=(1, 2))
    return stats, notes, int(np.argmax(bad)) if bad.any() else None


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


def _dask_array_type() -> Optional[type]:
    try:
        import dask.array as da
    except ImportError:  # pragma: no cover - dask.array needs numpy, which is here
        return None
    return da.Array


def _part_groups(groups: Any, counts: Sequence[int]) -> list:
    """The groups of each part, checked as polyjoin.join checks them."""
    if groups is None:
        return [None] * len(counts)
    array_type = _dask_array_type()
    if array_type is not None and isinstance(groups, array_type):
        groups = groups.compute()
    array = polyjoin._groups_array(groups)
    if array.ndim != 1 or len(array) != sum(counts):
        raise ValueError(f"groups has {len(array)} values for {sum(counts)} segments")
    bounds = np.concatenate([[0], np.cumsum(counts)])
    return [array[bounds[i]:bounds[i + 1]] for i in range(len(counts))]


def _refuse_polygons(polygons: Any, node: Any, keep_lines: Any) -> None:
    """Polygons and noding are refused here: the partitions are made by where
    segments lie, and neither can be done exactly a partition at a time."""
    if polygons or keep_lines:
        raise ValueError(
            "polyjoin.dask builds no polygons: a hole and its shell may lie in different "
            "partitions, so the result could not be exact; build them on one machine with "
            "polyjoin.polygonize (or polyjoin.geopandas.polygonize), or with the tool "
            "(polyjoin --polygons)")
    if node not in (None, False, "none"):
        raise ValueError(
            "polyjoin.dask nodes no segments: a segment and the one that ends on it or "
            "crosses it may lie in different partitions, so the result could not be exact; "
            "node on one machine with polyjoin.polygonize(node=...), or with the tool "
            "(polyjoin --node)")


class _Request:
    """A call's arguments, checked before any cluster is asked for anything:
    the join's options by the one check that polyjoin.join and the tool make,
    the output's format and place, the partitions, and the inputs' kind,
    formats, shape and dtype. Creates nothing."""

    def __init__(self, inputs: Any, *, output: Any = None, format: str = "wkt",
                 input_format: Optional[str] = None, partitions: Optional[int] = None,
                 groups: Any = None, decimals: Optional[int] = None,
                 tolerance: Optional[float] = None, directed: bool = False,
                 split_at_junctions: bool = False, provenance: bool = False,
                 geometry: Optional[str] = None,
                 group_by: Optional[Union[str, Sequence[str]]] = None,
                 polygons: bool = False, node: Any = None, keep_lines: bool = False) -> None:
        _refuse_polygons(polygons, node, keep_lines)
        self.options = dict(decimals=decimals, tolerance=tolerance, directed=directed,
                            split_at_junctions=split_at_junctions, provenance=provenance)
        _core.check_options(**self.options)
        if output is not None and format not in _files.WRITE_FORMATS:
            raise ValueError(f"unknown output format '{format}' (one of "
                             f"{', '.join(_files.WRITE_FORMATS)})")
        if partitions is not None:
            if isinstance(partitions, bool) or not isinstance(partitions, numbers.Integral):
                raise TypeError(f"partitions must be an integer, not {type(partitions).__name__}")
            if partitions < 1:
                raise ValueError("partitions must be at least 1")
        self.partitions = None if partitions is None else int(partitions)
        self.format = format
        self.input_format = input_format
        self.groups = groups
        self.kind, self.inputs = self._checked_inputs(inputs, input_format, geometry)
        self.group_by = None if group_by is None else \
            [group_by] if isinstance(group_by, str) else list(group_by)
        if self.group_by is not None:
            if groups is not None:
                raise TypeError("give groups or group_by, not both")
            if self.kind != "files":
                raise TypeError("group_by names the fields of files; arrays take groups")
            if not self.group_by or not all(isinstance(n, str) and n for n in self.group_by):
                raise ValueError("group_by must name fields")
        # Last, so that the output's place is looked at only for a call that
        # may run; it is looked at again when the folder is made.
        self.output = check_place(output) if output is not None else None

    @staticmethod
    def _checked_inputs(inputs: Any, input_format: Optional[str],
                        geometry: Optional[str]) -> Tuple[str, Any]:
        """("dask", array), ("frame", (frame, geometry column)), ("numpy",
        array) or ("files", paths), by the one sorting of inputs that
        polyjoin.join makes too."""
        kind, value = _inputs.sort(inputs, dask=True)
        if kind == "dataset":
            raise TypeError("a Dataset joins with polyjoin.join; give polyjoin.dask.join its "
                            "file, which the tasks read")
        if kind == "dask_array":
            _core.segment_dimensions(value.shape, "segments")
            # The dtypes polyjoin.join takes, checked before any work.
            polyjoin._real_array("segments", np.empty(0, dtype=value.dtype))
            return "dask", value.rechunk({1: -1, 2: -1})
        if kind == "dask_frame":
            return "frame", (value, _frames.geometry_column(value, geometry))
        if kind == "files":
            for path in value:
                _files.format_of(path, input_format)  # unknown formats fail before any work
            return "files", value
        if kind == "geometries":
            from polyjoin.shapely import ragged

            parts = ragged(value)
            kind, value = "ragged", (parts.coords, parts.offsets)
        if kind == "ragged":
            coords = polyjoin._real_array("coords", value[0])
            offsets = np.ascontiguousarray(polyjoin._integer_array("offsets", value[1]),
                                           dtype=np.int64)
            _core.check_ragged(coords, offsets)
            value = _inputs.segments_of_ragged(coords, offsets)
        _core.segment_dimensions(np.shape(value), "segments")
        return "numpy", polyjoin._real_array("segments", value)


class _Run:
    """One run of a request on one scheduler, a method per stage.

    Each stage takes its input from the run and leaves its output there. It
    lets go of its input as soon as its own tasks are persisted: the cluster
    then frees each stage's results once read, instead of holding every
    stage to the end; the graph keeps their lineage, so a lost result is
    still computed again. Nothing here may keep a finished stage's tasks
    longer: a delayed object holds the futures of everything it was made
    from."""

    # warnings.warn's stacklevel for the caller of join: join, run, read.
    CALLER = 4

    def __init__(self, request: _Request, *, client: Any = None, scheduler: Optional[str] = None,
                 progress: Union[bool, Callable[[str, float, str], Any]] = False) -> None:
        import dask

        self.request = request
        self.dask = dask
        self.client = client
        if scheduler is None:
            if client is None:
                from distributed import default_client
                self.client = default_client()
            self.scheduler: Any = self.client
            nthreads = self.client.nthreads()
            self.threads = sum(nthreads.values()) or 1
            self.workers = sorted(nthreads)
        else:
            self.client = None
            self.scheduler = scheduler
            self.threads = os.cpu_count() or 1
            self.workers = []
        self.report = _Progress(progress)
        # The newest stage's results, cancelled when the run fails.
        self.persisted: list = []
        self.folder: Optional[OutputFolder] = None

    # -- running tasks

    def task(self, function: Callable, *args: Any) -> Any:
        """The task function(*args), named afresh for every call."""
        return self.dask.delayed(function, pure=False)(*args)

    def on_worker_of(self, j: int, function: Callable, *args: Any) -> Any:
        """The task function(*args) of partition ``j``. A partition's tasks go
        to one worker, partitions dealt round the workers, so that no worker
        holds more partitions than its share (the scheduler alone may put
        several on one); another worker takes them when that one is gone. The
        arguments are tasks of their own, made outside, where their data is."""
        where = (self.dask.annotate(workers=[self.workers[j % len(self.workers)]],
                                    allow_other_workers=True)
                 if self.workers else contextlib.nullcontext())
        with where:
            return self.task(function, *args)

    def persist(self, *objects: Any) -> list:
        done = list(self.dask.persist(*objects, scheduler=self.scheduler))
        self.persisted[:] = done
        return done

    def compute(self, *objects: Any) -> list:
        return list(self.dask.compute(*objects, scheduler=self.scheduler))

    # -- the stages

    def run(self) -> Any:
        if self.request.output is not None:
            self.folder = OutputFolder(self.request.output)
        try:
            self.read()
            self.local()
            self.merge()
            self.join()
            return self.gather() if self.folder is None else self.write()
        finally:
            if self.folder is not None and not self.folder.committed:
                if self.client is not None:
                    # Nothing more of this run is wanted: stop its tasks before
                    # the partial folder goes.
                    from distributed import futures_of
                    self.client.cancel(futures_of(self.persisted))
                self.folder.discard()

    def part_tasks(self) -> list:
        """One task per input part, in input order: files are read by tasks,
        and array chunks are literals of the graph, which the scheduler keeps,
        so that a part lost with its worker is made again."""
        inputs = self.request.inputs
        if self.request.kind == "dask":
            return [self.task(_as_segments, block) for block in inputs.to_delayed().ravel()]
        if self.request.kind == "frame":
            frame, column = inputs
            return [self.task(_frames.partition_segments, part, column, i)
                    for i, part in enumerate(frame.to_delayed())]
        if self.request.kind == "numpy":
            chunks = max(1, -(-len(inputs) // SEGMENTS_PER_PARTITION))
            return [self.task(_as_segments, chunk) for chunk in np.array_split(inputs, chunks)]
        # A large GIS file of one layer is read by several tasks, ranges of
        # its FIDs in the order they are read.
        fmt, group_by = self.request.input_format, self.request.group_by
        return [self.task(_read_part, path, fmt, group_by, where) for path in inputs
                for where in _files.gis_ranges(path, fmt, self.threads)]

    def read(self) -> None:
        """Reads the parts; raises the readers' warnings and the earliest bad
        input's error; plans the partitions."""
        with warnings.catch_warnings():
            # The chunks of a numpy input are meant to be in the graph.
            warnings.filterwarnings("ignore", message="Large object")
            parts = self.persist(*self.part_tasks())
            surveys = self.compute(*[self.task(_survey, p) for p in parts])
        stats = []
        for stat, notes, problem in surveys:
            for note in notes:
                warnings.warn(note, UserWarning, stacklevel=self.CALLER)
            if isinstance(problem, Exception):
                raise problem
            if problem is not None:
                at = sum(s[0] for s in stats) + problem
                # polyjoin.join's words for the same array.
                raise InputError(f"segment {at} has a non-finite x or y")
            stats.append(stat)
        counts = [s[0] for s in stats]
        total = sum(counts)
        request = self.request
        if request.group_by is not None:
            self.part_groups = self.field_groups(parts)
        else:
            self.part_groups = _part_groups(request.groups, counts)
        self.P = request.partitions or max(self.threads, -(-total // SEGMENTS_PER_PARTITION))
        self.plan = _stages.make_plan(
            stats, self.P, request.options,
            grouped=request.groups is not None or request.group_by is not None)
        self.parts = parts
        self.report("read", f"{len(parts)} parts, {total} segments, {self.P} partitions")

    def field_groups(self, parts: list) -> list:
        """Each part's groups by the group rule over the group_by fields of
        all the files: every part groups its own features, and the first
        values of its groups, gathered here, are grouped once more by the
        same rule, which numbers the groups of all the parts alike."""
        found = self.compute(*[self.task(_representatives, p) for p in parts])
        fields = found[0][0]
        columns: List[list] = [[] for _ in fields]
        sizes = []
        for _, part_columns in found:
            sizes.append(len(part_columns[0]) if part_columns else 0)
            for c, values in enumerate(part_columns):
                columns[c] += values
        # One stand-in segment per group of a part, its values those of the
        # group's first feature.
        standins = _core.dataset(np.zeros((sum(sizes), 2, 2)), fields=fields, columns=columns)
        numbers = standins.groups_of([f[0] for f in fields])
        bounds = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
        return [self.task(_global_groups, p, numbers[bounds[i]:bounds[i + 1]])
                for i, p in enumerate(parts)]

    def local(self) -> None:
        """Routes every part's segments to the partitions; finds each
        partition's components."""
        P, plan, options = self.P, self.plan, self.request.options
        routed = [self.task(_stages.route, p[0], i, plan, g)
                  for i, (p, g) in enumerate(zip(self.parts, self.part_groups))]
        self.parts = self.part_groups = None
        local_inputs = [[r[j] for r in routed] for j in range(P)]
        del routed
        self.locals = self.persist(*[self.on_worker_of(j, _stages.local, local_inputs[j], j,
                                                       plan, options) for j in range(P)])
        del local_inputs
        ghosts = self.compute(*[self.task(_ghosts, l[1]) for l in self.locals])
        self.report("local", f"components in each partition, {sum(ghosts)} ghost ends")

    def merge(self) -> None:
        """Merges the components across partitions; each partition exports its
        segments to the partition that joins their component."""
        P, plan = self.P, self.plan
        merged = self.task(_stages.merge, [l[1] for l in self.locals], plan)
        states = [l[0] for l in self.locals]
        self.locals = None
        moves = [merged[0][j] for j in range(P)]
        merged, *self.exported = self.persist(merged, *[
            self.on_worker_of(j, _stages.export, states[j], moves[j], j, plan)
            for j in range(P)])
        del states, moves
        (moved,) = self.compute(merged[1])
        del merged
        self.report("merge", f"{moved} segments move to their component's partition")

    def join(self) -> None:
        """Joins each partition's components whole; cuts the polylines into
        output ranges."""
        P, plan, options = self.P, self.plan, self.request.options
        join_inputs = [[e[k] for e in self.exported] for k in range(P)]
        self.exported = None
        self.joined = self.persist(*[
            self.on_worker_of(k, _stages.join_part, join_inputs[k], plan, options, P)
            for k in range(P)])
        del join_inputs
        self.counts_by_part = self.compute(*[jn[1] for jn in self.joined])
        self.polylines = int(np.sum(self.counts_by_part))
        self.report("join", f"{self.polylines} polylines")

    def ranges(self) -> list:
        """Each output range's pieces from every partition; lets go of the joins."""
        ranges = [[jn[0][o] for jn in self.joined] for o in range(self.P)]
        self.joined = None
        return ranges

    def gather(self) -> polyjoin.JoinResult:
        """The polylines in this process, in single-machine order."""
        ranges = self.ranges()
        polys = self.persist(*[self.task(_stages.gather_output, r, self.plan) for r in ranges])
        del ranges
        polys = self.compute(*polys)
        result = _stages.to_result(_stages._concat(polys, self.plan["dims"]),
                                   self.request.options["provenance"])
        self.report("gather", f"{len(result)} polylines")
        return result

    def write(self) -> dict:
        """One file per output range, put in place together."""
        folder, fmt, P = self.folder, self.request.format, self.P
        assert folder is not None
        width = max(5, len(str(P - 1)))
        names = [f"part-{o:0{width}d}.{fmt}" for o in range(P)]
        flat_counts = [c for row in self.counts_by_part for c in row]
        ranges = self.ranges()
        written = self.persist(*[self.task(
            _write_range, ranges[o], self.plan, os.path.join(folder.temporary, names[o]), fmt,
            flat_counts, o, self.request.options["provenance"]) for o in range(P)])
        del ranges
        self.compute(*written)
        folder.commit()
        self.report("write", f"{len(names)} files in {folder.path}")
        return dict(polylines=self.polylines,
                    files=[os.path.join(folder.path, n) for n in names])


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
    geometry: Optional[str] = None,
    group_by: Optional[Union[str, Sequence[str]]] = None,
    progress: Union[bool, Callable[[str, float, str], Any]] = False,
    polygons: bool = False,
    node: Union[bool, str, None] = None,
    keep_lines: bool = False,
) -> Any:
    """Joins segments with Dask; the polylines are those of ``polyjoin.join``
    on all the segments in input order.

    ``inputs`` is a list of files (txt, csv, wkt, geojson, dxf or npy, by
    extension or ``input_format``), read one task each, in that order, with
    the tool's readers (lines with Z give 3-D segments); or a Dask array
    of segments of shape (n, 2, 2) or (n, 2, 3), one part per chunk; or a
    Dask DataFrame, one part per partition, whose partitions are
    GeoDataFrames or hold WKB bytes, WKT texts or Shapely geometries in the
    column ``geometry`` names ("geometry" by default); or anything
    ``polyjoin.join`` takes as lines: segments (an array, or a list of
    arrays), a pair ``(coords, offsets)``, a GeoDataFrame or a GeoSeries.
    Anything else raises TypeError or ValueError with one sentence of what
    is accepted. ``groups`` (one integer per segment over all
    inputs, a numpy or Dask array) and the options are those of
    ``polyjoin.join``. With GDAL in the module, files may also be
    Shapefiles, GeoPackages and FlatGeobufs, read with the tool's GDAL
    reader, one task per file, or for a large file of one layer one task
    per range of its FIDs. ``group_by`` (a field name or a list) groups
    the segments of files by their features' values in those fields, by the
    tool's group rule across all the files, as ``--group-by`` does. The
    readers' warnings (a DXF's left-out entities) are raised here as
    ``UserWarning``s, once each, in input order, wherever the files were
    read. A non-finite x or y raises InputError naming the
    earliest such segment by its position in the whole input.

    Without ``output`` the result is returned as a ``polyjoin.JoinResult``
    (for results that fit the client). With ``output``, a folder that must
    not exist (or be empty), one file per output range is written there in
    ``format`` (wkt, csv, geojson or dxf, as the tool writes them; CSV and
    GeoJSON number the polylines on across the files), named ``part-00000.wkt`` and so on in output
    order; the files are written to a folder beside it and renamed into place
    only when all are written, so that a failed or interrupted run leaves
    nothing behind, not even the parent folders it made. An output that
    cannot be put in place so (a link, a mount point, below a file or a
    folder that cannot be written) raises ValueError before anything is
    read. Returns then a dict with the number of polylines and the files.

    ``client`` is a ``distributed.Client`` (the default client otherwise);
    ``scheduler`` ("threads", "synchronous" or "processes", Dask's local
    schedulers) runs the same graph without a cluster. ``partitions`` is how many
    partitions route, join and write (by default the cluster's threads, more
    for large inputs); ``progress`` True prints one line per stage on
    standard error, or a callable receives (stage, seconds, detail).

    ``polygons``, ``keep_lines`` and ``node`` (other than None or "none")
    raise ValueError before anything is read: a partition holds the
    segments of its cells, and a face's shell and holes, or a segment and
    the one that ends on or crosses it, may lie in different ones. Use
    ``polyjoin.polygonize`` on one machine, or the tool.
    """
    request = _Request(inputs, output=output, format=format, input_format=input_format,
                       partitions=partitions, groups=groups, decimals=decimals,
                       tolerance=tolerance, directed=directed,
                       split_at_junctions=split_at_junctions, provenance=provenance,
                       geometry=geometry, group_by=group_by,
                       polygons=polygons, node=node, keep_lines=keep_lines)
    return _Run(request, client=client, scheduler=scheduler, progress=progress).run()
