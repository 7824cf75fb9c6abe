#!/usr/bin/python3
"""polyjoin.join from Python against Shapely's linemerge on the same segments,
and what the bindings cost around the joining.

Input: random walks on a square lattice (each step to a random neighbour), so
chains branch, cross and close and the merge does real work; the segments
shuffled and about half of them turned round. Shapely's line strings, and the
MultiLineString that linemerge merges, are made before any timing.

Usage: PYTHONPATH=<build>/python bench/python_bench.py [--segments N] [--repeat R]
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


def best_and_median(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--segments", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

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
