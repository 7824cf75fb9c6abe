#!/usr/bin/python3
"""polyjoin.join from Python against Shapely's linemerge on the same segments,
and what the bindings cost around the joining.

Input: random walks on a square lattice (each step to a random neighbour), so
chains branch, cross and close and the merge does real work; the segments
shuffled and about half of them turned round. Shapely's line strings, and the
MultiLineString that linemerge merges, are made before any timing.

The Shapely and GeoPandas part (--geometries) times what a user waits for,
geometries in and geometries out: polyjoin.shapely.line_merge against
shapely.ops.linemerge on LineStrings of one segment each (a full grid's edges,
and the random-walk chains), both split at junctions so that they give the
same lines; and polyjoin.geopandas.join(by="name") against gdf.dissolve(by="name")
followed by linemerge of each group, with 1,000 names.

--read FILE times polyjoin.geopandas.read_file against geopandas.read_file on
FILE, interleaved.

Usage: PYTHONPATH=<build>/python bench/python_bench.py [--segments N] [--repeat R]
           [--geometries N] [--read FILE]
"""

import argparse
import statistics
import time

import numpy as np
import shapely.geometry
import shapely.ops

import polyjoin
from polyjoin import _core


def lattice_walks(n, steps=1000, seed=1):
    rng = np.random.default_rng(seed)
    walks = n // steps
    size = int(np.sqrt(n))  # about one segment per lattice point
    moves = np.array([(1, 0), (-1, 0), (0, 1), (0, -1)])
    starts = rng.integers(0, size, (walks, 1, 2))
    paths = np.concatenate([starts, starts + np.cumsum(moves[rng.integers(0, 4, (walks, steps))],
                                                       axis=1)], axis=1).astype(np.float64)
    segments = np.stack([paths[:, :-1], paths[:, 1:]], axis=2).reshape(-1, 2, 2)
    segments = segments[rng.permutation(len(segments))]
    turned = rng.random(len(segments)) < 0.5
    segments[turned] = segments[turned][:, ::-1]
    return np.ascontiguousarray(segments)


def grid_edges(n, seed=2):
    """Every edge of a square lattice of about n edges, shuffled and about half
    turned round: junctions of four everywhere."""
    rng = np.random.default_rng(seed)
    side = int(np.sqrt(n / 2))
    x, y = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    p = np.stack([x.ravel(), y.ravel()], axis=1).astype(np.float64)
    edges = np.concatenate([np.stack([p, p + (1, 0)], axis=1), np.stack([p, p + (0, 1)], axis=1)])
    edges = edges[rng.permutation(len(edges))]
    turned = rng.random(len(edges)) < 0.5
    edges[turned] = edges[turned][:, ::-1]
    return np.ascontiguousarray(edges)


def geometries(n, repeat):
    import geopandas
    import polyjoin.geopandas
    import polyjoin.shapely

    print(f"geometries: {n:,} LineStrings of one segment (Shapely {shapely.__version__}, "
          f"GeoPandas {geopandas.__version__})")
    # Distinct edges only, n of them: dissolve's union would fold repeated
    # edges into one.
    walks = lattice_walks(4 * n)
    ends = np.sort(walks.view([("x", float), ("y", float)]).reshape(-1, 2), axis=1)
    _, first = np.unique(ends, axis=0, return_index=True)
    walks = walks[np.sort(first)[:n]]
    for name, segments in (("grid", grid_edges(n)), ("random walks", walks)):
        lines = [shapely.geometry.LineString(s) for s in segments]
        ours_s, ours = best_and_median(
            lambda: polyjoin.shapely.line_merge(lines, split_at_junctions=True), repeat)
        theirs_s, theirs = best_and_median(lambda: shapely.ops.linemerge(lines), 1)
        count = len(theirs.geoms) if hasattr(theirs, "geoms") else 1
        print(f"{name:>12}: {len(lines):,} LineStrings")
        print(f"{name:>12}: line_merge {ours_s * 1e3:10.1f} ms ({len(ours):,} lines), "
              f"linemerge {theirs_s * 1e3:10.1f} ms ({count:,} lines): {theirs_s / ours_s:6.1f}x")
        # 1,000 street names, as a town's streets have.
        names = np.array([f"street {i}" for i in range(1000)], dtype=object)
        kinds = names[np.random.default_rng(3).integers(0, len(names), len(lines))]
        gdf = geopandas.GeoDataFrame({"name": kinds}, geometry=lines)
        ours_s, ours = best_and_median(
            lambda: polyjoin.geopandas.join(gdf, by="name", split_at_junctions=True), repeat)

        def dissolve_and_merge():
            dissolved = gdf.dissolve(by="name")
            merged = [shapely.ops.linemerge(g) for g in dissolved.geometry]
            return sum(len(m.geoms) if hasattr(m, "geoms") else 1 for m in merged)

        theirs_s, count = best_and_median(dissolve_and_merge, 1)
        print(f"{name:>12}: geopandas.join {ours_s * 1e3:10.1f} ms ({len(ours):,} rows), "
              f"dissolve + linemerge {theirs_s * 1e3:10.1f} ms ({count:,} lines): "
              f"{theirs_s / ours_s:6.1f}x")


def reading(path, repeat):
    """polyjoin.geopandas.read_file against geopandas.read_file on one file,
    interleaved: each round reads it both ways, the results freed first."""
    import geopandas
    import polyjoin.geopandas

    times = {"polyjoin": [], "geopandas": []}
    rows = 0
    for _ in range(repeat):
        for name, read in (("polyjoin", polyjoin.geopandas.read_file),
                           ("geopandas", geopandas.read_file)):
            start = time.perf_counter()
            frame = read(path)
            times[name].append(time.perf_counter() - start)
            rows = len(frame)
            frame = None
    ours, theirs = (statistics.median(times[n]) for n in ("polyjoin", "geopandas"))
    print(f"read_file {path} ({rows:,} rows, medians of {repeat}): polyjoin "
          f"{ours * 1e3:10.1f} ms, geopandas {theirs * 1e3:10.1f} ms: {theirs / ours:6.1f}x")


def best_and_median(function, repeat):
    times = []
    result = None
    for _ in range(repeat):
        result = None  # freeing the last result is no part of the next run
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--segments", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--geometries", type=int, default=0,
                        help="also time the Shapely and GeoPandas paths on N LineStrings")
    parser.add_argument("--read", metavar="FILE",
                        help="only time polyjoin.geopandas.read_file against geopandas.read_file")
    args = parser.parse_args()
    if args.read:
        reading(args.read, args.repeat)
        return
    if args.geometries:
        geometries(args.geometries, 3)

    segments = lattice_walks(args.segments)
    n = len(segments)
    lines = [shapely.geometry.LineString(s) for s in segments]
    merged_input = shapely.geometry.MultiLineString(lines)

    join_s, result = best_and_median(lambda: polyjoin.join(segments), args.repeat)
    split_s, split = best_and_median(lambda: polyjoin.join(segments, split_at_junctions=True),
                                     args.repeat)
    read_s, _ = best_and_median(lambda: _core._read_segments_only(segments), args.repeat)
    small = segments[:1000]
    small_s, _ = best_and_median(lambda: polyjoin.join(small), args.repeat * 20)
    shapely_s, theirs = best_and_median(lambda: shapely.ops.linemerge(merged_input), 1)
    theirs_count = len(theirs.geoms) if hasattr(theirs, "geoms") else 1

    print(f"segments: {n:,} (Shapely {shapely.__version__}, polyjoin {polyjoin.__version__})")
    print(f"polyjoin.join:                      {join_s * 1e3:10.1f} ms  {len(result):,} polylines")
    print(f"polyjoin.join split_at_junctions:   {split_s * 1e3:10.1f} ms  {len(split):,} polylines")
    print(f"shapely.ops.linemerge:              {shapely_s * 1e3:10.1f} ms  {theirs_count:,} lines")
    print(f"linemerge / join:                   {shapely_s / join_s:10.1f}x")
    print(f"linemerge / join split:             {shapely_s / split_s:10.1f}x")
    print(f"reading numpy into segments:        {read_s * 1e3:10.1f} ms  "
          f"({100 * read_s / join_s:.1f} % of the join)")
    print(f"join of 1,000 segments (fixed cost):{small_s * 1e6:10.1f} us")


if __name__ == "__main__":
    main()
