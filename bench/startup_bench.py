#!/usr/bin/python3
"""The tool's start-up: polyjoin on a two-segment WKT file against the floor
(bench/startup_floor: reads the file and writes it, with the same standard
library), and on the same two segments as a GeoPackage, the path that loads
GDAL. Each command runs R times (default 20), round-robin so that a busy
spell of the machine touches all alike; the table gives each one's median
and its ratio to the floor. --before adds another build's tool (the same
two commands) for a before/after in the same run.

Usage: bench/startup_bench.py [BUILD_DIR] [--before POLYJOIN] [--runs R]
       (BUILD_DIR defaults to build/release)
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv):
    """Wall time of one run in milliseconds, its output thrown away."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1)])
        _, status = os.waitpid(pid, 0)
        elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--before", help="another build's polyjoin, run alongside")
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    tool = str(build / "cli/polyjoin")
    floor = str(build / "bench/startup_floor")

    with tempfile.TemporaryDirectory(prefix="polyjoin-startup-") as work:
        wkt = os.path.join(work, "two.wkt")
        gpkg = os.path.join(work, "two.gpkg")
        with open(wkt, "w") as out:
            out.write("LINESTRING (0 0, 1 0)\nLINESTRING (1 0, 2 0)\n")
        subprocess.run([tool, wkt, "-o", gpkg], check=True)

        commands = [("floor: startup_floor two.wkt", [floor, wkt]),
                    ("polyjoin two.wkt", [tool, wkt]),
                    ("polyjoin two.gpkg", [tool, gpkg])]
        if args.before:
            before = str(pathlib.Path(args.before).resolve())
            commands += [("before: polyjoin two.wkt", [before, wkt]),
                         ("before: polyjoin two.gpkg", [before, gpkg])]
        for _, argv in commands:  # warm the page cache
            run_once(argv)
        times = {name: [] for name, _ in commands}
        for _ in range(args.runs):
            for name, argv in commands:
                times[name].append(run_once(argv))

    floor_ms = statistics.median(times[commands[0][0]])
    print(f"{args.runs} runs each, round-robin; medians\n")
    print("| command | median (ms) | / floor |")
    print("|---|---:|---:|")
    for name, _ in commands:
        median = statistics.median(times[name])
        print(f"| {name} | {median:.2f} | {median / floor_ms:.1f}x |")


if __name__ == "__main__":
    main()
