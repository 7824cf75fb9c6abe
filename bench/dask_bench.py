"""polyjoin.dask on local clusters of 1, 2, 4 ... worker processes against one
process joining everything with polyjoin.join.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py \
        --segments 2000000 --workers 1 2 4

Two inputs, made inside the tasks so that the client holds none of it:
spatially coherent chains (random walks of short steps, in input order, as
contour pieces or GPS tracks come) joined as they are, and a square lattice
of unit edges (a street grid) joined with split_at_junctions, because without
it the lattice is one component and so one task. Each run writes WKT files.
Prints per stage seconds (from the progress lines), the wall time, the
largest worker's peak resident memory and its ratio to the single process's
peak; the single process's time and peak.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

CHAIN = 1000  # segments per chain


def chains_block(block_id, n, total):
    """Block ``block_id`` of the chains: whole chains, starts spread over a
    square that keeps the density of ends the same at every size."""
    start = block_id * n
    count = min(n, total - start)
    rng = np.random.default_rng(1 + block_id)
    side = np.sqrt(total) * 4
    chains = -(-count // CHAIN)
    origins = rng.uniform(0, side, (chains, 1, 2))
    steps = rng.normal(0, 1, (chains, CHAIN, 2))
    points = np.concatenate([origins, origins + np.cumsum(steps, axis=1)], axis=1)
    points = np.round(points, 3)
    segments = np.stack([points[:, :-1], points[:, 1:]], axis=2).reshape(-1, 2, 2)
    return segments[:count]


def lattice_block(block_id, n, total):
    """Block ``block_id`` of a square lattice's edges, row by row."""
    side = int(np.sqrt(total / 2)) + 1
    first = block_id * n
    index = np.arange(first, min(first + n, total))
    cell, horizontal = index // 2, index % 2 == 0
    x, y = (cell % side).astype(float), (cell // side).astype(float)
    a = np.stack([x, y], axis=1)
    b = a + np.where(horizontal[:, None], [1.0, 0.0], [0.0, 1.0])
    return np.stack([a, b], axis=1)


def make(kind, total, chunk):
    import dask.array as da

    blocks = -(-total // chunk)
    make_block = chains_block if kind == "chains" else lattice_block

    def one(block_info=None):
        b = block_info[None]["chunk-location"][0]
        return make_block(b, chunk, total)

    chunks = ((chunk,) * (blocks - 1) + (total - chunk * (blocks - 1),), (2,), (2,))
    return da.map_blocks(one, dtype=float, chunks=chunks, meta=np.empty((0, 2, 2)))


OPTIONS = {"chains": {}, "lattice": dict(split_at_junctions=True)}


def single(kind, total, chunk):
    """One process: make all, join with polyjoin.join; seconds and peak KiB."""
    code = f"""
import resource, time, json, numpy as np, sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import dask_bench, polyjoin
blocks = -(-{total} // {chunk})
make = dask_bench.chains_block if {kind!r} == "chains" else dask_bench.lattice_block
segments = np.concatenate([make(b, {chunk}, {total}) for b in range(blocks)])
t = time.perf_counter()
result = polyjoin.join(segments, **{OPTIONS[kind]!r})
seconds = time.perf_counter() - t
print(json.dumps(dict(seconds=seconds, polylines=len(result),
                      peak_kib=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)))
"""
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def distributed_run(kind, total, chunk, workers, folder):
    from distributed import Client, LocalCluster

    import polyjoin.dask

    stages = {}
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, memory_limit=0, silence_logs=40) as cluster, \
            Client(cluster) as client:
        lines = make(kind, total, chunk)
        out = os.path.join(folder, f"{kind}-{workers}")
        t = time.perf_counter()
        summary = polyjoin.dask.join(
            lines, client=client, output=out, format="wkt", partitions=2 * workers,
            progress=lambda stage, seconds, detail: stages.__setitem__(stage, round(seconds, 2)),
            **OPTIONS[kind])
        seconds = time.perf_counter() - t
        peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
        shutil.rmtree(out)
    return dict(seconds=round(seconds, 2), polylines=summary["polylines"], stages=stages,
                largest_worker_peak_kib=max(peaks.values()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--segments", type=int, default=2_000_000)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--kinds", nargs="+", default=["chains", "lattice"])
    args = parser.parse_args()
    chunk = 250_000
    folder = tempfile.mkdtemp(prefix="dask_bench-")
    try:
        for kind in args.kinds:
            one = single(kind, args.segments, chunk)
            print(json.dumps(dict(kind=kind, segments=args.segments, single_process=one)),
                  flush=True)
            for workers in args.workers:
                run = distributed_run(kind, args.segments, chunk, workers, folder)
                assert run["polylines"] == one["polylines"], (kind, workers)
                # The largest worker's peak against one process's whole join.
                ratio = round(run["largest_worker_peak_kib"] / one["peak_kib"], 3)
                print(json.dumps(dict(kind=kind, segments=args.segments, workers=workers, **run,
                                      peak_ratio=ratio)), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
