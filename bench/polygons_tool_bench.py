"""The tool's polygon building as a whole process, against Shapely and
against the tool's own join, on four drawings this script makes:

- grid: the engine benchmark's 200 x 200 cells (80,400 unit segments in
  UTM-sized coordinates, shuffled, every other one turned round), noded;
- parcels: the borders of about 1.6 million parcels, a jittered hexagonal
  mesh of 4.8 million edges in UTM metres rounded to the millimetre,
  shuffled and half turned round, noded (every edge ends where its
  neighbours do);
- lines: 1,000 random long lines in a 1 km square, integer millimetres from
  the square's corner, crossing each other about 115,000 times, unnoded;
- utm-lines: the same number of random lines in a 1 km square in UTM
  metres (full doubles), unnoded;
- plan: a CAD-like floor plan of 70 x 70 flats in integer millimetres,
  unnoded: the flats' walls are long lines that cross at every corner, the
  inner walls end on the middles of others, and every door is a gap in its
  wall with the leaf drawn open and its swing as an arc, which closes the
  room it opens into.

Each repetition runs, in turn: shapely (bench/polygons_shapely.py, with
unary_union first on the unnoded drawings), the tool with --polygons (with
--node crossings on the unnoded ones), the tool's join alone on the same
file and, on the unnoded ones, its join with --node crossings; each figure
is the median over the repetitions, and each ratio the median of the ratios
pair by pair, so that a drift of the machine's speed cancels.
Peak memory is each process's maximum resident set, as /usr/bin/time -f %M
prints it. Then the polygons are checked to agree: the counts and the total
area of the tool's and Shapely's.

    /usr/bin/python3 bench/polygons_tool_bench.py --tool build/release/cli/polyjoin \
        --data /tmp/polygons [--repetitions 5] [grid parcels lines utm-lines plan]

The drawings are written once into --data (never into the repository) and
kept there for the next run.
"""
import argparse
import math
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
EASTING, NORTHING = 500000.0, 5000000.0


def write_segments(path, x0, y0, x1, y1, digits=None):
    """One LINESTRING per segment; integers as integers, else `digits`
    decimals or, without them, the shortest text that reads back."""
    if digits is None:
        def text(v):
            return repr(float(v)) if not float(v).is_integer() else str(int(v))
    else:
        def text(v):
            return f"{v:.{digits}f}"
    tmp = path.with_suffix(".part")
    with open(tmp, "w", encoding="ascii") as f:
        for start in range(0, len(x0), 100_000):
            stop = start + 100_000
            f.write("".join(
                f"LINESTRING ({text(a)} {text(b)}, {text(c)} {text(d)})\n"
                for a, b, c, d in zip(x0[start:stop].tolist(), y0[start:stop].tolist(),
                                      x1[start:stop].tolist(), y1[start:stop].tolist())))
    tmp.replace(path)


def shuffled(rng, x0, y0, x1, y1):
    """Shuffles the segments and turns every other one round, so that
    neither the input order nor the direction helps."""
    order = rng.permutation(len(x0))
    x0, y0, x1, y1 = x0[order], y0[order], x1[order], y1[order]
    flip = np.arange(len(x0)) % 2 == 1
    return (np.where(flip, x1, x0), np.where(flip, y1, y0),
            np.where(flip, x0, x1), np.where(flip, y0, y1))


def make_grid(path):
    # The same segments as bench/polygonize_grid.py and polygonize_bench.cpp.
    cells = 200
    x0, y0, x1, y1 = [], [], [], []
    for i in range(cells + 1):
        for j in range(cells + 1):
            ax, ay = 500000.37 + 0.5 * i, 5000000.37 + 0.5 * j
            if i < cells:
                x0.append(ax), y0.append(ay), x1.append(500000.37 + 0.5 * (i + 1)), y1.append(ay)
            if j < cells:
                x0.append(ax), y0.append(ay), x1.append(ax), y1.append(5000000.37 + 0.5 * (j + 1))
    arrays = [np.array(a) for a in (x0, y0, x1, y1)]
    write_segments(path, *shuffled(np.random.default_rng(7), *arrays))


def make_parcels(path, columns=1790, rows=1790, side=12.0):
    """A honeycomb as a brick wall: vertex (i, j) joins (i + 1, j), and
    (i, j + 1) where i + j is even; placed as regular hexagons of the given
    side and jittered by up to a fifth of it, so that every parcel is a
    different convex-ish hexagon, as parcels and census blocks are."""
    rng = np.random.default_rng(11)
    i, j = np.meshgrid(np.arange(columns), np.arange(rows), indexing="ij")
    x = i * (math.sqrt(3) / 2) + rng.uniform(-0.2, 0.2, i.shape)
    y = 1.5 * j + np.where((i + j) % 2 == 0, 0.25, -0.25) + rng.uniform(-0.2, 0.2, i.shape)
    x = np.round(EASTING + side * x, 3)
    y = np.round(NORTHING + side * y, 3)
    along = (x[:-1, :].ravel(), y[:-1, :].ravel(), x[1:, :].ravel(), y[1:, :].ravel())
    up = ((i[:, :-1] + j[:, :-1]) % 2 == 0).ravel()
    across = (x[:, :-1].ravel()[up], y[:, :-1].ravel()[up],
              x[:, 1:].ravel()[up], y[:, 1:].ravel()[up])
    segments = [np.concatenate([a, b]) for a, b in zip(along, across)]
    write_segments(path, *shuffled(rng, *segments), digits=3)


def make_lines(path, count=1000, extent=1_000_000):
    rng = np.random.default_rng(3)
    ends = rng.integers(0, extent + 1, size=(count, 4))
    write_segments(path, *(ends[:, k] for k in range(4)))


def make_utm_lines(path, count=1000, extent=1000.0):
    # The same number of lines in UTM metres, as map data has them.
    rng = np.random.default_rng(3)
    ends = rng.uniform(0, extent, size=(count, 4)) + [EASTING, NORTHING, EASTING, NORTHING]
    write_segments(path, *(ends[:, k] for k in range(4)))


def make_plan(path, columns=70, rows=70, width=10_000, height=8_000):
    rng = np.random.default_rng(5)
    segments = []

    def wall(a, b, c, d):
        segments.append((a, b, c, d))

    def door(hinge, jamb, into):
        """A door in the gap from hinge to jamb (both on one wall): the leaf
        open at right angles into the room on side `into` (a unit vector)
        and its swing, chords of a quarter circle from the leaf's tip to the
        jamb, in whole millimetres."""
        (hx, hy), (jx, jy) = hinge, jamb
        radius = math.hypot(jx - hx, jy - hy)
        start = math.atan2(into[1], into[0])
        end = math.atan2(jy - hy, jx - hx)
        sweep = (end - start + math.pi) % (2 * math.pi) - math.pi
        points = [(hx + round(radius * math.cos(start + sweep * k / 8)),
                   hy + round(radius * math.sin(start + sweep * k / 8))) for k in range(8)]
        points.append((jx, jy))
        wall(hx, hy, *points[0])
        for (a, b), (c, d) in zip(points, points[1:]):
            wall(a, b, c, d)

    # The flats' walls: long lines across the whole block, crossing at
    # every corner of a flat.
    for k in range(columns + 1):
        wall(k * width, 0, k * width, rows * height)
    for k in range(rows + 1):
        wall(0, k * height, columns * width, k * height)
    for c in range(columns):
        for r in range(rows):
            ox, oy = c * width, r * height
            split = ox + 100 * int(rng.integers(35, 46))  # the inner wall
            left = oy + 100 * int(rng.integers(25, 36))   # the left partition
            right = oy + 100 * int(rng.integers(40, 51))  # the right partition
            # The inner wall from the bottom to the top, a door near its foot.
            d = oy + 100 * int(rng.integers(8, 15))
            wall(split, oy, split, d)
            wall(split, d + 900, split, oy + height)
            door((split, d), (split, d + 900), (1, 0))
            # The partitions end on the middles of the inner and outer walls.
            d = ox + 100 * int(rng.integers(10, 20))
            wall(ox, left, d, left)
            wall(d + 900, left, split, left)
            door((d + 900, left), (d, left), (0, 1))
            d = split + 100 * int(rng.integers(8, 30))
            wall(split, right, d, right)
            wall(d + 900, right, ox + width, right)
            door((d, right), (d + 900, right), (0, -1))
    x0, y0, x1, y1 = (np.array(v) for v in zip(*segments))
    write_segments(path, x0, y0, x1, y1)


CASES = {
    # name: (maker, unnoded, whether GEOS's polygons must match exactly)
    "grid": (make_grid, False, True),
    "parcels": (make_parcels, False, True),
    "lines": (make_lines, True, False),
    "utm-lines": (make_utm_lines, True, False),
    "plan": (make_plan, True, True),
}


def run(command, out_path):
    """Runs a command with its output in out_path; returns the wall seconds,
    the peak resident set in MiB and the standard error's text. The peak is
    /usr/bin/time's: a child forked from this (large) process would count
    this process's pages in its own high-water mark."""
    peak_path = str(out_path) + ".peak"
    with open(out_path, "wb") as out, open(str(out_path) + ".err", "wb+") as err:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_path] + command,
                                stdout=out, stderr=err).returncode
        wall = time.perf_counter() - start
        err.seek(0)
        message = err.read().decode(errors="replace")
    if status != 0:
        sys.exit(f"{' '.join(map(str, command))} failed: {message}")
    with open(peak_path, encoding="ascii") as f:
        peak = int(f.read().split()[-1]) / 1024
    return wall, peak, message


def polygons_of(path):
    from shapely import wkt
    count, area = 0, 0.0
    with open(path, encoding="ascii") as f:
        for row in f:
            if row.startswith("POLYGON"):
                count += 1
                area += wkt.loads(row).area
    return count, area


def bench(name, args):
    maker, unnoded, exact = CASES[name]
    source = args.data / f"{name}.wkt"
    if not source.exists():
        print(f"making {source}", file=sys.stderr)
        maker(source)
    segments = sum(1 for _ in open(source, "rb"))
    tool = [str(args.tool)] + (["--node", "crossings"] if unnoded else [])
    commands = {
        "shapely": [sys.executable, str(HERE / "polygons_shapely.py")]
        + (["--union"] if unnoded else []) + [str(source), str(args.data / f"{name}.shapely.wkt")],
        "polygons": tool + ["--polygons", str(source), "-o", str(args.data / f"{name}.polygons.wkt")],
        "join": [str(args.tool), str(source), "-o", str(args.data / f"{name}.lines.wkt")],
    }
    if unnoded:
        # The join of the same noded segments: what the polygons add to it.
        commands["noded join"] = tool + [str(source), "-o", str(args.data / f"{name}.noded.wkt")]
    figures = {k: {"wall": [], "peak": []} for k in commands}
    steps = []
    for _ in range(args.repetitions):
        for key, command in commands.items():
            wall, peak, message = run(command, args.data / f"{name}.{key}.out")
            figures[key]["wall"].append(wall)
            figures[key]["peak"].append(peak)
            if key == "shapely":
                steps.append(dict(zip(message.split()[0::2], message.split()[1::2])))

    def ratio(a, b, what="wall"):
        return statistics.median(x / y for x, y in zip(figures[a][what], figures[b][what]))

    median = {k: {w: statistics.median(v) for w, v in f.items()} for k, f in figures.items()}
    call = "union" if unnoded else "polygonize"
    call_times = [float(s["polygonize"]) + (float(s["union"]) if unnoded else 0) for s in steps]
    tool_count, tool_area = polygons_of(args.data / f"{name}.polygons.wkt")
    shapely_count, shapely_area = int(steps[-1]["polygons"]), float(steps[-1]["area"])
    print(f"\n{name}: {segments:,} segments, {args.repetitions} repetitions")
    print(f"  tool --polygons {median['polygons']['wall']:.3f} s, peak {median['polygons']['peak']:.0f} MiB")
    print(f"  tool join alone {median['join']['wall']:.3f} s, peak {median['join']['peak']:.0f} MiB")
    print(f"  shapely script  {median['shapely']['wall']:.3f} s, peak {median['shapely']['peak']:.0f} MiB;"
          f" {'unary_union + ' if unnoded else ''}polygonize {statistics.median(call_times):.3f} s"
          f" (read {statistics.median(float(s['read']) for s in steps):.3f} s)")
    print(f"  shapely script / tool --polygons   {ratio('shapely', 'polygons'):.1f}x")
    print(f"  shapely {call}{' + polygonize' if unnoded else ''} alone / tool --polygons"
          f"   {statistics.median(c / w for c, w in zip(call_times, figures['polygons']['wall'])):.1f}x")
    print(f"  tool --polygons / join alone        {ratio('polygons', 'join'):.2f}x")
    print(f"  peak --polygons / join alone        {ratio('polygons', 'join', 'peak'):.2f}x")
    if unnoded:
        print(f"  tool --node crossings join {median['noded join']['wall']:.3f} s,"
              f" peak {median['noded join']['peak']:.0f} MiB")
        print(f"  tool --polygons / noded join        {ratio('polygons', 'noded join'):.2f}x")
        print(f"  peak --polygons / noded join        {ratio('polygons', 'noded join', 'peak'):.2f}x")
    agree = tool_count == shapely_count and math.isclose(tool_area, shapely_area, rel_tol=1e-12)
    print(f"  polygons: tool {tool_count:,}, area {tool_area!r}; shapely {shapely_count:,},"
          f" area {shapely_area!r}: {'agree' if agree else 'differ'}"
          f"{'' if exact else ' (crossings rounded differently, so not checked)'}")
    return agree or not exact


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", type=Path, required=True)
    parser.add_argument("--data", type=Path, required=True)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("cases", nargs="*", default=list(CASES), help=", ".join(CASES))
    args = parser.parse_args()
    unknown = set(args.cases) - set(CASES)
    if unknown:
        parser.error(f"unknown cases {sorted(unknown)}; the cases are {', '.join(CASES)}")
    args.data.mkdir(parents=True, exist_ok=True)
    ok = all([bench(name, args) for name in args.cases])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
