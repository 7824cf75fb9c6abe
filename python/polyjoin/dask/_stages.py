"""The stages of the distributed joining, as plain functions on numpy arrays.

Each runs inside one Dask task and knows nothing of Dask; ``polyjoin.dask``
strings them into one graph that any Dask scheduler runs (a cluster, or
threads or one thread in this process).

The plan, and why it gives exactly the single-machine polylines:

- A polyline depends only on the segments of its component (segments linked
  through shared keys), and polylines are ordered by their first segment, the
  smallest input index among their segments. So components can be joined
  apart, each with its segments in ascending input order, and the polylines
  sorted by that smallest index afterwards.
- Segments are routed to partitions by the grid cell of their first end
  (cells are dealt to partitions), so most components stay in one partition.
  An end that may share a key with points of a cell owned by another
  partition is sent there too, as a *ghost*: a zero-length segment at that
  point, tagged with its end. Every pair of ends that can match (equal,
  equal when rounded, or within the tolerance) is then together in at least
  one partition, and the links between partitions are exactly the ghosts.
- Each partition finds its keys with the engine's own matching (its end keys,
  with no walk), links ends into components, and the
  small set of ghost links merges components across partitions in one task.
- With ``split_at_junctions`` (exact keys or decimals), a polyline never
  passes a key where three or more ends meet, so components are cut there:
  ends at a junction are not linked. Every key is counted whole in the
  partition that owns the cell of its point. When such a cut component is
  joined alone, each junction it touches gets a zero-length *blocker* segment,
  placed first, from the junction's earliest end to its earliest end with a
  Z: the engine then sees a junction there too, the vertex's point is the
  earliest end's and its Z and source the earliest valued end's, as on one
  machine, where the component holding them may be another.
- With ``groups``, the group is part of every key: segments, ghosts and
  blockers carry theirs. With a tolerance, clusters are chains of near points that a
  cut component would not hold whole, so nothing is cut.
"""

from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

import polyjoin
from polyjoin import _core
from polyjoin.errors import InputError

# A bounding box (x0, y0, x1, y1); the plan every stage shares; a stage's
# piece of work, arrays by name; the engine's options.
Box = Tuple[float, float, float, float]
Plan = Dict[str, Any]
Piece = Dict[str, Any]
Options = Dict[str, Any]

# Cells per partition: enough that cells dealt out at random balance the
# partitions, few enough that the ghosts along cell borders stay rare.
CELLS_PER_PARTITION = 16


# ---------------------------------------------------------------------------
# Planning


def part_stats(lines: np.ndarray) -> Tuple[int, int, Optional[Box]]:
    """(segments, dimensions, bounding box of the x and y of all ends)."""
    n = len(lines)
    d = lines.shape[2] if lines.ndim == 3 else 2
    if n == 0:
        return n, d, None
    xy = lines[:, :, :2]
    finite = np.isfinite(xy)
    if not finite.all():
        # Reported with the global index once the offsets are known (route).
        return n, d, None
    return n, d, (float(xy[:, :, 0].min()), float(xy[:, :, 1].min()),
                  float(xy[:, :, 0].max()), float(xy[:, :, 1].max()))


def make_plan(stats: Sequence[Tuple[int, int, Optional[Box]]], partitions: int,
              options: Options, grouped: bool = False) -> Plan:
    """The grid, the cells' owners and what is cut, from every part's stats."""
    counts = [s[0] for s in stats]
    # Parts that mix 2-D and 3-D segments are joined with Z, the 2-D ones
    # with Z missing (NaN), as the tool does with files that mix them.
    dims = {max(s[1] for s in stats if s[0])} if any(s[0] for s in stats) else set()
    boxes = [s[2] for s in stats if s[2] is not None]
    if boxes:
        x0 = min(b[0] for b in boxes)
        y0 = min(b[1] for b in boxes)
        x1 = max(b[2] for b in boxes)
        y1 = max(b[3] for b in boxes)
    else:
        x0 = y0 = 0.0
        x1 = y1 = 1.0
    decimals = options.get("decimals")
    tolerance = options.get("tolerance")
    # How far apart two ends that match can be, in x and in y, a little more
    # so that rounding of the bound never makes it too small.
    if tolerance is not None:
        margin = tolerance * (1 + 1e-9) + 1e-300
    elif decimals is not None:
        margin = 10.0 ** -decimals * (1 + 1e-9)
    else:
        margin = 0.0
    target = int(np.ceil(np.sqrt(CELLS_PER_PARTITION * partitions))) if partitions > 1 else 1

    def axis(lo, hi):
        # Halves first, so that the extent of the largest doubles stays finite.
        extent = hi / 2 - lo / 2
        cells = target
        if margin > 0 and np.isfinite(extent):
            # A cell at least four margins wide: a point's neighbourhood then
            # touches at most two cells along each axis. A tiny margin (a
            # tolerance of 0) over a wide extent allows more cells than any
            # integer holds: then the target stands.
            room = 2 * extent / (4 * margin)
            if room < cells:
                cells = max(1, int(room))
        if not extent > 0:
            cells = 1
        size = 2 * extent / cells if extent > 0 else 1.0
        if not np.isfinite(size) or size <= 0:
            size, cells = 1.0, 1
        return float(size), int(cells)

    cx, gx = axis(x0, x1)
    cy, gy = axis(y0, y1)
    # Cells dealt to partitions round-robin in a fixed random order.
    order = np.random.default_rng(12345).permutation(gx * gy)
    owner = np.empty(gx * gy, dtype=np.int64)
    owner[order] = np.arange(gx * gy) % partitions
    # Decimal keys are compared by the rounded value as a double; past 2**52
    # units of the last decimal two keys may share a double, which would
    # overcount a junction, so cut only below that.
    largest = max([abs(v) for b in boxes for v in b] or [0.0])
    cut = bool(options.get("split_at_junctions")) and tolerance is None and (
        decimals is None or largest < 2.0**52 * 10.0**-decimals)
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    return dict(x0=x0, y0=y0, cx=cx, cy=cy, gx=gx, gy=gy, owner=owner,
                margin=margin, partitions=int(partitions), cut=cut,
                grouped=bool(grouped),
                offsets=offsets, total=int(offsets[-1]),
                dims=dims.pop() if dims else 2)


def _cells(plan: Plan, x: np.ndarray, y: np.ndarray) -> np.ndarray:
    ix = np.floor((x - plan["x0"]) / plan["cx"])
    iy = np.floor((y - plan["y0"]) / plan["cy"])
    ix = np.clip(np.nan_to_num(ix, nan=0.0), 0, plan["gx"] - 1).astype(np.int64)
    iy = np.clip(np.nan_to_num(iy, nan=0.0), 0, plan["gy"] - 1).astype(np.int64)
    return ix * plan["gy"] + iy


def _owners(plan: Plan, x: np.ndarray, y: np.ndarray) -> np.ndarray:
    return plan["owner"][_cells(plan, x, y)]


def _index_type(count: int) -> type:
    """int32 for indices below ``count`` where it holds them, else int64."""
    return np.int32 if count < 2**31 else np.int64


def _owned(plan: Plan, points: np.ndarray, j: int) -> np.ndarray:
    """Whether partition ``j`` owns the cell of each (x, y); in slices, so that
    the temporaries of a large partition stay small."""
    owned = np.empty(len(points), dtype=bool)
    step = 1 << 18
    for at in range(0, len(points), step):
        xy = points[at:at + step]
        owned[at:at + step] = _owners(plan, xy[:, 0], xy[:, 1]) == j
    return owned


# ---------------------------------------------------------------------------
# Route: natives to the owner of their first end's cell, ghosts to the other
# owners near each end.


def route(lines: np.ndarray, part: int, plan: Plan, groups: Optional[np.ndarray] = None,
          label: Optional[Callable[[int], str]] = None) -> List[Piece]:
    """Splits input part ``part`` (with its segments' groups) into one piece
    per partition."""
    lines = np.ascontiguousarray(lines, dtype=np.float64)
    n = len(lines)
    groups = np.zeros(n, np.uint32) if groups is None else np.asarray(groups, dtype=np.uint32)
    if lines.ndim == 3 and lines.shape[2] < plan["dims"]:
        lines = np.concatenate([lines, np.full((n, 2, plan["dims"] - lines.shape[2]), np.nan)],
                               axis=2)
    first = int(plan["offsets"][part])
    gid = first + np.arange(n, dtype=np.int64)
    xy = lines[:, :, :2] if n else np.zeros((0, 2, 2))
    bad = ~np.isfinite(xy).all(axis=(1, 2))
    if bad.any():
        at = int(np.argmax(bad))
        where = label(at) if label else f"segment {first + at}"
        raise InputError(f"{where}: x or y is not a finite number")
    home = _owners(plan, xy[:, 0, 0], xy[:, 0, 1])
    margin = plan["margin"]
    targets, ends = [], []
    for e in (0, 1):
        x, y = xy[:, e, 0], xy[:, e, 1]
        if margin == 0:
            near = [(x, y)]
        else:
            near = [(x + sx * margin, y + sy * margin) for sx in (-1, 1) for sy in (-1, 1)]
        for nx, ny in near:
            o = _owners(plan, nx, ny)
            away = np.flatnonzero(o != home)
            targets.append(o[away])
            ends.append(2 * away + e)
    targets = np.concatenate(targets) if targets else np.zeros(0, np.int64)
    ends = np.concatenate(ends) if ends else np.zeros(0, np.int64)
    # One ghost per end and partition.
    code = np.unique(targets * (2 * n) + ends)
    targets, ends = code // max(2 * n, 1), code % max(2 * n, 1)
    flagged = np.zeros(n, dtype=bool)
    flagged[ends // 2] = True
    grouped = plan["grouped"]
    P = plan["partitions"]
    by_home = np.argsort(home, kind="stable")
    home_bounds = np.searchsorted(home[by_home], np.arange(P + 1))
    ghost_bounds = np.searchsorted(targets, np.arange(P + 1))  # already sorted by target
    ghost_end = 2 * gid[ends // 2] + ends % 2
    ghost_pts = lines[ends // 2, ends % 2]
    del home, targets
    pieces = []
    for j in range(P):
        take = by_home[home_bounds[j]:home_bounds[j + 1]]
        g = slice(ghost_bounds[j], ghost_bounds[j + 1])
        # Ids as offsets into the part, the narrowest type that holds them.
        pieces.append(dict(
            lines=lines[take], first=first, index=take.astype(_index_type(n)),
            grp=groups[take] if grouped else None,
            flagged=np.flatnonzero(flagged[take]).astype(_index_type(len(take))),
            ghost_pts=ghost_pts[g], ghost_end=ghost_end[g],
            ghost_grp=groups[ends[g] // 2] if grouped else None))
    return pieces


# ---------------------------------------------------------------------------
# Local: keys by the engine's matching, components by union-find.


def key_options(options: Options) -> Options:
    return dict(decimals=options.get("decimals"), tolerance=options.get("tolerance"))


def _cat(arrays: Sequence[Optional[np.ndarray]]) -> Optional[np.ndarray]:
    """The arrays end to end; None when they are None (no groups)."""
    if not arrays or arrays[0] is None:
        return None
    return np.concatenate(arrays)


def local(pieces: Sequence[Piece], j: int, plan: Plan,
          options: Options) -> Tuple[Piece, Piece]:
    """Components of partition ``j``: ``pieces`` are its piece of every input part.

    Returns (state, links): the state stays on the worker; the links are the
    small records that the merge needs. The keys, components and junctions
    come from the module in compact arrays, with no copy of the partition's
    ends in Python."""
    d = plan["dims"]
    id_type = _index_type(2 * plan["total"] + 2)
    lines = np.concatenate([p["lines"].reshape(-1, 2, d) for p in pieces])
    gid = np.concatenate([p["index"].astype(id_type) + id_type(p["first"]) for p in pieces])
    # ascending: parts are in input order
    bases = np.cumsum([0] + [len(p["lines"]) for p in pieces])
    flagged = np.concatenate([b + p["flagged"] for b, p in zip(bases, pieces)]).astype(np.int64)
    grp = _cat([p["grp"] for p in pieces])
    ghost_grp = _cat([p["ghost_grp"] for p in pieces])
    ghost_pts = np.concatenate([p["ghost_pts"].reshape(-1, d) for p in pieces])
    ghost_end = np.concatenate([p["ghost_end"] for p in pieces]).astype(np.int64)
    n, g = len(lines), len(ghost_pts)
    count = n + g
    groups = np.concatenate([grp, ghost_grp]) if plan["grouped"] else None
    key, key_xy = _core._end_keys(lines, ghost_pts, groups=groups, **key_options(options))
    keys = len(key_xy)
    link = junction = None
    if plan["cut"] and count:
        # Each key is counted in the partition owning its point's cell, where
        # every end at it is present once (native or ghost; a ghost's two
        # ends are its one end).
        owned = _owned(plan, key_xy, j)
        ends_at = 2 * np.bincount(key[:2 * n], minlength=keys) + np.bincount(key[2 * n:],
                                                                            minlength=keys)
        junction = owned & (ends_at >= 5)
        link = owned & ~junction
        del owned, ends_at
    del key_xy
    comp = _core._components(key, keys, link)
    native_comp = comp[:n]

    # Junction records: per junction key, its earliest end and its earliest
    # end with a Z (the earliest end when none has one), each as a global id
    # and a point; and which components touch it.
    if junction is not None and junction.any():
        rep, rep_at, rep_pts, valued, valued_pts, pair_comp, pair_junction = _core._junctions(
            lines, ghost_pts, gid.astype(np.int64), ghost_end, key, junction, comp)
        jgrp = groups[rep_at // 2] if groups is not None else None
    else:
        rep, rep_pts = np.zeros(0, np.int64), np.zeros((0, d))
        valued, valued_pts = (rep, rep_pts) if d == 3 else (None, None)
        pair_comp = pair_junction = np.zeros(0, np.int32)
        jgrp = np.zeros(0, np.uint32) if groups is not None else None
    del key, link, junction

    ncomp = int(comp.max()) + 1 if count else 0
    sizes = np.bincount(native_comp, minlength=ncomp)
    links = dict(
        flagged_gid=gid[flagged], flagged_comp=native_comp[flagged],
        ghost_seg=ghost_end // 2, ghost_comp=comp[n:],
        sizes=sizes)
    state = dict(lines=lines, gid=gid, grp=grp, comp=native_comp, components=ncomp,
                 pair_comp=pair_comp, pair_junction=pair_junction,
                 junctions=dict(rep=rep, rep_pts=rep_pts, valued=valued, valued_pts=valued_pts,
                                grp=jgrp))
    return state, links


# ---------------------------------------------------------------------------
# Merge: components across partitions, through the ghosts.


def _components(count: int, a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """Labels 0.. of the connected components of ``count`` nodes and edges a-b."""
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components

    graph = coo_matrix((np.ones(len(a), dtype=np.int8), (a, b)), shape=(count, count))
    return connected_components(graph, directed=False)[1]


def merge(all_links: Sequence[Piece],
          plan: Plan) -> Tuple[List[Tuple[np.ndarray, np.ndarray]], int]:
    """For each partition, the components to send elsewhere and where to.

    A component that spans partitions is joined in the partition that holds
    most of its segments, so that the fewest move."""
    P = plan["partitions"]
    ncomp = np.array([len(l["sizes"]) for l in all_links], dtype=np.int64)
    base = np.concatenate([[0], np.cumsum(ncomp)])
    flagged_gid = np.concatenate([l["flagged_gid"] for l in all_links])
    flagged_node = np.concatenate([base[j] + l["flagged_comp"] for j, l in enumerate(all_links)])
    ghost_seg = np.concatenate([l["ghost_seg"] for l in all_links])
    ghost_node = np.concatenate([base[j] + l["ghost_comp"] for j, l in enumerate(all_links)])
    moves = [(np.zeros(0, np.int64), np.zeros(0, np.int64)) for _ in range(P)]
    if len(ghost_seg) == 0:
        return moves, 0
    order = np.argsort(flagged_gid)
    at = np.searchsorted(flagged_gid[order], ghost_seg)
    home_node = flagged_node[order[at]]
    nodes, inverse = np.unique(np.concatenate([ghost_node, home_node]), return_inverse=True)
    m = len(ghost_seg)
    labels = _components(len(nodes), inverse[:m], inverse[m:])
    part = np.searchsorted(base, nodes, side="right") - 1
    comp = nodes - base[part]
    sizes = np.array([all_links[p]["sizes"][c] for p, c in zip(part.tolist(), comp.tolist())],
                     dtype=np.int64) if len(nodes) else np.zeros(0, np.int64)
    # The largest node of each merged component, the first partition on ties.
    by = np.lexsort((part, -sizes, labels))
    first = np.flatnonzero(np.r_[True, labels[by][1:] != labels[by][:-1]])
    home_of_label = np.empty(labels.max() + 1, dtype=np.int64)
    home_of_label[labels[by][first]] = part[by][first]
    dest = home_of_label[labels]
    away = dest != part
    moved = 0
    for j in range(P):
        pick = away & (part == j)
        moves[j] = (comp[pick], dest[pick])
        moved += int(sizes[pick].sum())
    return moves, moved


def _pick(array: Optional[np.ndarray], which: np.ndarray) -> Optional[np.ndarray]:
    return None if array is None else array[which]


def export(state: Piece, move: Tuple[np.ndarray, np.ndarray], j: int,
           plan: Plan) -> List[Piece]:
    """Partition ``j``'s segments and junction records, one piece per
    destination; each junction once per destination that it reaches."""
    P = plan["partitions"]
    comps, dests = move
    dest_of = np.full(state["components"], j, dtype=np.int32)
    dest_of[comps] = dests
    seg_dest = dest_of[state["comp"]]
    jrec = state["junctions"]
    j_dest = dest_of[state["pair_comp"]]
    touched = np.zeros(len(jrec["rep"]), dtype=bool)
    pieces = []
    for k in range(P):
        seg_pick = seg_dest == k if len(comps) else slice(None) if k == j else slice(0, 0)
        touched[:] = False
        touched[state["pair_junction"][j_dest == k]] = True
        j_pick = np.flatnonzero(touched)
        pieces.append(dict(lines=state["lines"][seg_pick], gid=state["gid"][seg_pick],
                           grp=_pick(state["grp"], seg_pick), rep=jrec["rep"][j_pick],
                           rep_pts=jrec["rep_pts"][j_pick], valued=_pick(jrec["valued"], j_pick),
                           valued_pts=_pick(jrec["valued_pts"], j_pick),
                           rep_grp=_pick(jrec["grp"], j_pick)))
    return pieces


# ---------------------------------------------------------------------------
# Join: the engine on whole components; polylines cut into output ranges.


def output_bounds(plan: Plan, outputs: int) -> np.ndarray:
    return np.linspace(0, plan["total"], outputs + 1).round().astype(np.int64)


def _ragged_index(offsets: np.ndarray, order: np.ndarray) -> np.ndarray:
    """Indices that gather the rows [offsets[i], offsets[i+1]) for i in ``order``."""
    lengths = offsets[1:][order] - offsets[:-1][order]
    starts = offsets[:-1][order]
    total = int(lengths.sum())
    shift = np.repeat(starts - np.concatenate([[0], np.cumsum(lengths)[:-1]]), lengths)
    return np.arange(total, dtype=np.int64) + shift


def _empty_polylines(d: int) -> Piece:
    return dict(coords=np.zeros((0, d)), lengths=np.zeros(0, np.int64),
                closed=np.zeros(0, bool), start=np.zeros(0, np.int64),
                sources=np.zeros(0, np.int64), items=np.zeros(0, np.int64),
                reversed=np.zeros(0, bool))


def _slice(poly: Piece, offsets: np.ndarray, first: int, last: int) -> Piece:
    """Polylines [first, last) of a piece whose vertex offsets are ``offsets``, as views."""
    v0, v1 = int(offsets[first]), int(offsets[last])
    i0, i1 = v0 - first, v1 - last
    picked = dict(coords=poly["coords"][v0:v1], lengths=poly["lengths"][first:last],
                  closed=poly["closed"][first:last], start=poly["start"][first:last],
                  sources=poly["sources"][v0:v1], items=None, reversed=None)
    if poly["items"] is not None:
        picked.update(items=poly["items"][i0:i1], reversed=poly["reversed"][i0:i1])
    return picked


def _concat(polys: Sequence[Piece], d: int) -> Piece:
    if not polys:
        return _empty_polylines(d)
    joined = {}
    for k in polys[0]:
        values = [p[k] for p in polys]
        joined[k] = None if any(v is None for v in values) else np.concatenate(values)
    return joined


def join_part(pieces: Sequence[Piece], plan: Plan, options: Options,
              outputs: int) -> Tuple[List[Piece], List[int]]:
    """Joins what partition gathered; returns (pieces per output range, counts)."""
    d = plan["dims"]
    rep = np.concatenate([p["rep"] for p in pieces])
    rep_pts = np.concatenate([p["rep_pts"].reshape(-1, d) for p in pieces])
    rep, first = np.unique(rep, return_index=True)
    rep_pts = rep_pts[first]
    if d == 3:
        valued = np.concatenate([p["valued"] for p in pieces])[first]
        valued_pts = np.concatenate([p["valued_pts"].reshape(-1, d) for p in pieces])[first]
    else:
        valued, valued_pts = rep, rep_pts
    rep_grp = _cat([p["rep_grp"] for p in pieces])
    rep_grp = rep_grp[first] if rep_grp is not None else None
    nb = len(rep)
    # The segments in ascending global index after the blockers, each piece
    # placed straight where it goes: no copy of them all in between.
    gid = np.concatenate([p["gid"] for p in pieces])
    n = len(gid)
    order = np.argsort(gid, kind="stable")
    gid = gid[order].astype(np.int64)
    rank = np.empty(n, dtype=np.int64)
    rank[order] = np.arange(nb, nb + n)
    del order
    segments = np.empty((nb + n, 2, d))
    # End 0 at the earliest end gives the vertex its point; end 1 at the
    # earliest valued end gives it its Z and source when end 0 has no Z.
    segments[:nb, 0] = rep_pts
    segments[:nb, 1] = valued_pts
    del rep_pts, valued_pts
    groups = np.empty(nb + n, dtype=np.uint32) if plan["grouped"] else None
    if groups is not None:
        groups[:nb] = rep_grp
    at = 0
    for p in pieces:
        rows = rank[at:at + len(p["gid"])]
        segments[rows] = p["lines"].reshape(-1, 2, d)
        if groups is not None:
            groups[rows] = p["grp"]
        at += len(rows)
    del rank
    bounds = output_bounds(plan, outputs)
    if n == 0:
        return [_empty_polylines(d) for _ in range(outputs)], [0] * outputs
    joined = polyjoin.join(segments, groups=groups, provenance=True,
                           **{k: v for k, v in options.items() if k != "provenance"})
    del segments, groups
    lengths = np.diff(joined.offsets)
    items = joined.segments
    # Blockers come first, and each is a polyline alone at its junction.
    if nb and not (np.array_equal(items[:nb], np.arange(nb)) and (lengths[:nb] == 2).all()):
        raise AssertionError("a junction blocker was joined to a segment")
    keep_v = int(joined.offsets[nb])
    keep_i = keep_v - nb
    lengths = lengths[nb:]
    item_gid = gid[items[keep_i:] - nb]
    # Global end ids of the sources, in place where it can be: they are as
    # many as the vertices. A blocker's ends stand for its junction's.
    sources = joined.sources[keep_v:]
    seg = sources // 2
    at_blocker = np.flatnonzero(seg < nb) if nb else None
    seg -= nb
    np.maximum(seg, 0, out=seg)
    global_sources = gid[seg]
    del seg, gid
    global_sources *= 2
    global_sources += sources & 1
    if nb:
        blocker_end = sources[at_blocker]
        global_sources[at_blocker] = np.where(blocker_end % 2 == 0, rep[blocker_end // 2],
                                              valued[blocker_end // 2])
        del blocker_end, at_blocker
    item_starts = np.concatenate([[0], np.cumsum(lengths - 1)[:-1]]).astype(np.int64)
    start = np.minimum.reduceat(item_gid, item_starts) if len(lengths) else np.zeros(0, np.int64)
    # Items only where the caller asked for them: they are as many as the segments.
    provenance = options.get("provenance")
    poly = dict(coords=joined.coords[keep_v:], lengths=lengths, closed=joined.closed[nb:],
                start=start, sources=global_sources, items=item_gid if provenance else None,
                reversed=joined.reversed[keep_i:] if provenance else None)
    del joined, item_gid, sources, global_sources
    # The engine gives polylines in order of their first segment, the smallest
    # of their segments: each output range is a slice of them, a view that
    # copies nothing.
    if len(start) and (start[1:] < start[:-1]).any():
        raise AssertionError("polylines out of the order of their first segments")
    bucket = np.searchsorted(bounds, poly["start"], side="right") - 1
    cuts = np.searchsorted(bucket, np.arange(outputs + 1))
    offsets = np.concatenate([[0], np.cumsum(poly["lengths"])])
    out = [_slice(poly, offsets, cuts[k], cuts[k + 1]) for k in range(outputs)]
    return out, [int(cuts[k + 1] - cuts[k]) for k in range(outputs)]


def gather_output(pieces: Sequence[Piece], plan: Plan) -> Piece:
    """One output range's polylines from every partition, in single-machine order."""
    pieces = [p for p in pieces if len(p["lengths"])]
    if not pieces:
        return _empty_polylines(plan["dims"])
    # Field by field, each joined end to end only while it is put in order,
    # so that the range is never held three times over.
    def ordered(name: str, index: np.ndarray) -> Optional[np.ndarray]:
        if any(p[name] is None for p in pieces):
            return None
        return np.concatenate([p[name] for p in pieces])[index]

    order = np.argsort(np.concatenate([p["start"] for p in pieces]), kind="stable")
    lengths = np.concatenate([p["lengths"] for p in pieces])
    offsets = np.concatenate([[0], np.cumsum(lengths)])
    out = dict(lengths=lengths[order], start=ordered("start", order),
               closed=ordered("closed", order))
    v = _ragged_index(offsets, order)
    out.update(coords=ordered("coords", v), sources=ordered("sources", v))
    del v
    it = _ragged_index(offsets - np.arange(len(offsets)), order)
    out.update(items=ordered("items", it), reversed=ordered("reversed", it))
    return out


def to_result(poly: Piece, provenance: bool) -> polyjoin.JoinResult:
    offsets = np.concatenate([[0], np.cumsum(poly["lengths"])]).astype(np.int64)
    return polyjoin.JoinResult(
        poly["coords"], offsets, poly["closed"].astype(bool, copy=False), poly["sources"],
        poly["items"] if provenance else None,
        poly["reversed"].astype(bool, copy=False) if provenance else None)
