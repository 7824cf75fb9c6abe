"""The Shapely contender of the tool's polygon benchmark: reads line strings
from a WKT file (one geometry a line), builds polygons with
shapely.ops.polygonize (after shapely.ops.unary_union with --union, which
nodes crossing lines), and writes them as WKT, one a line.

Prints the time of each step in seconds, the polygon count and their total
area on standard error, so that the whole process's time and the
polygonize call's own can be quoted from one run.

    /usr/bin/python3 bench/polygons_shapely.py [--union] IN.wkt OUT.wkt
"""
import sys
import time

from shapely import wkt
from shapely.ops import polygonize, unary_union


def main(argv):
    union = "--union" in argv
    paths = [a for a in argv if a != "--union"]
    if len(paths) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source, target = paths

    start = time.perf_counter()
    with open(source, encoding="ascii") as f:
        lines = [wkt.loads(row) for row in f if row.strip()]
    read = time.perf_counter()
    if union:
        lines = unary_union(lines)
    noded = time.perf_counter()
    polygons = list(polygonize(lines))
    built = time.perf_counter()
    with open(target, "w", encoding="ascii") as f:
        for polygon in polygons:
            f.write(polygon.wkt)
            f.write("\n")
    written = time.perf_counter()

    print(
        f"read {read - start:.3f} union {noded - read:.3f} "
        f"polygonize {built - noded:.3f} write {written - built:.3f} "
        f"polygons {len(polygons)} area {sum(p.area for p in polygons)!r}",
        file=sys.stderr,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
