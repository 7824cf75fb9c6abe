"""Times shapely.ops.polygonize on the polygon benchmark's grid (the same
segments as bench/polygonize_bench.cpp builds) and prints the median of five
runs in seconds. The line strings are built before the clock starts."""
import random
import statistics
import sys
import time

from shapely.geometry import LineString
from shapely.ops import polygonize

CELLS = 200
EASTING, NORTHING = 500000.37, 5000000.37


def grid():
    segments = []
    for i in range(CELLS + 1):
        for j in range(CELLS + 1):
            at = (EASTING + 0.5 * i, NORTHING + 0.5 * j)
            if i < CELLS:
                segments.append((at, (EASTING + 0.5 * (i + 1), NORTHING + 0.5 * j)))
            if j < CELLS:
                segments.append((at, (EASTING + 0.5 * i, NORTHING + 0.5 * (j + 1))))
    random.Random(7).shuffle(segments)
    return [LineString(s if k % 2 else s[::-1]) for k, s in enumerate(segments)]


def main():
    lines = grid()
    times = []
    for _ in range(5):
        start = time.perf_counter()
        polygons = list(polygonize(lines))
        times.append(time.perf_counter() - start)
    assert len(polygons) == CELLS * CELLS, len(polygons)
    print(statistics.median(times))
    return 0


if __name__ == "__main__":
    sys.exit(main())
