#!/usr/bin/env python3
"""The QGIS plugin's algorithm against QGIS's own way to merge segments by a
field (Dissolve by the field, then Merge lines, then for one feature per
polyline Multipart to singleparts), all through Processing on the same
GeoPackage, in one run, the contenders interleaved and repeated.

The input: N one-segment features (default 1,000,000) with a text field
`name` of 1,000 values; each name is a walk of unit steps on a lattice of its
own that never takes an edge twice (so no two segments overlap and lines meet
only at lattice points, where QGIS's union nodes them as polyjoin does), and
that revisits points, so that there are junctions. Features are shuffled and
half of them turned round.

Timed in each repetition, every output a GeoPackage:
  polyjoin                 Join segments into polylines, group by name
  polyjoin split           the same, split at junctions (one feature per polyline)
  dissolve + merge lines   native:dissolve by name (into memory), then
                           native:mergelines
  ... + singleparts        native:dissolve, native:mergelines (into memory),
                           then native:multiparttosingleparts: one feature
                           per polyline, as polyjoin split writes
Then the polylines per name of "polyjoin split" and the parts per name of
Dissolve + Merge lines (which splits at junctions too) are compared.

Usage: PYTHONPATH=build/default/python bench/qgis_bench.py [N] [REPETITIONS]
"""
import os
import pathlib
import random
import subprocess
import sys
import time
from collections import Counter

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
ROOT = pathlib.Path(__file__).resolve().parents[1]
WORK = pathlib.Path(os.environ.get("POLYJOIN_BENCH_DIR", "/tmp/polyjoin-qgis-bench"))
NAMES = 1000


def make_input(count, path):
    rng = random.Random(20261218)
    rows = []
    per = count // NAMES
    side = 40  # lattice points per side of one name's square
    for k in range(NAMES):
        n = per if k < NAMES - 1 else count - per * (NAMES - 1)
        ox, oy = 400000.25 + (k % 32) * 100.0, 5000000.75 + (k // 32) * 100.0
        used = set()
        x, y = rng.randrange(side), rng.randrange(side)
        while n:
            free = [(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
                    if 0 <= x + dx < side and 0 <= y + dy < side
                    and frozenset(((x, y), (x + dx, y + dy))) not in used]
            if not free:  # stuck: the walk goes on from another point
                x, y = rng.randrange(side), rng.randrange(side)
                continue
            q = rng.choice(free)
            used.add(frozenset(((x, y), q)))
            a, b = (ox + x, oy + y), (ox + q[0], oy + q[1])
            if rng.random() < 0.5:
                a, b = b, a
            rows.append('"LINESTRING (%r %r, %r %r)",name %03d\n' % (a + b + (k,)))
            x, y = q
            n -= 1
    rng.shuffle(rows)
    csv = path.with_suffix(".csv")
    with open(csv, "w") as out:
        out.write("WKT,name\n")
        out.writelines(rows)
    subprocess.run(["ogr2ogr", "-f", "GPKG", "-a_srs", "EPSG:25832", "-nln", "streets",
                    "-nlt", "LINESTRING", "-oo", "KEEP_GEOM_COLUMNS=NO", str(path), str(csv)],
                   check=True)
    csv.unlink()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    WORK.mkdir(parents=True, exist_ok=True)
    source = WORK / f"streets-{count}.gpkg"
    if not source.exists():
        make_input(count, source)

    from qgis.core import QgsApplication, QgsProcessingFeedback, QgsVectorLayer

    app = QgsApplication([], False)
    app.initQgis()
    sys.path.append("/usr/share/qgis/python/plugins")
    sys.path.insert(0, str(ROOT / "qgis"))
    from processing.core.Processing import Processing

    Processing.initialize()
    import processing
    import polyjoin_qgis

    plugin = polyjoin_qgis.classFactory(None)
    plugin.initProcessing()

    import polyjoin  # noqa: F401 (imported before any timing, as QGIS keeps it loaded)

    source.read_bytes()  # the file in the page cache for every contender alike

    def timed(algorithm, parameters):
        start = time.perf_counter()
        result = processing.run(algorithm, parameters, feedback=QgsProcessingFeedback())
        return time.perf_counter() - start, result

    def target(name):
        path = WORK / f"{name}.gpkg"
        if path.exists():
            path.unlink()
        return str(path)

    def layer(result):
        output = result["OUTPUT"]
        return output if not isinstance(output, str) else QgsVectorLayer(output, "out", "ogr")

    print(f"input: {source} ({count} segments, {NAMES} names); output: GeoPackage; "
          f"{repetitions} repetitions, interleaved")
    times = {k: [] for k in ("ours", "split", "dissolve", "merge", "merge into memory",
                             "singleparts")}
    for repetition in range(repetitions):
        t, ours = timed("polyjoin:joinsegments",
                        {"INPUT": str(source), "GROUP_BY": ["name"], "OUTPUT": target("ours")})
        times["ours"].append(t)
        # The intermediates stay memory layers, as a model would keep them.
        t, dissolved = timed("native:dissolve", {"INPUT": str(source), "FIELD": ["name"],
                                                 "OUTPUT": "TEMPORARY_OUTPUT"})
        times["dissolve"].append(t)
        t, merged = timed("native:mergelines",
                          {"INPUT": dissolved["OUTPUT"], "OUTPUT": target("merged")})
        times["merge"].append(t)
        t, split = timed("polyjoin:joinsegments",
                         {"INPUT": str(source), "GROUP_BY": ["name"], "SPLIT_AT_JUNCTIONS": True,
                          "OUTPUT": target("ours-split")})
        times["split"].append(t)
        t, merged_memory = timed("native:mergelines",
                                 {"INPUT": dissolved["OUTPUT"], "OUTPUT": "TEMPORARY_OUTPUT"})
        times["merge into memory"].append(t)
        t, singles = timed("native:multiparttosingleparts",
                           {"INPUT": merged_memory["OUTPUT"], "OUTPUT": target("singles")})
        times["singleparts"].append(t)
        del dissolved, merged_memory
        print(f"repetition {repetition + 1}: " + ", ".join(
            f"{k} {v[-1]:.2f} s" for k, v in times.items()), flush=True)

    def best(name):
        return min(times[name])

    qgis_t = [d + m for d, m in zip(times["dissolve"], times["merge"])]
    singles_t = [d + m + s for d, m, s in zip(times["dissolve"], times["merge into memory"],
                                               times["singleparts"])]
    ours_per_name = Counter(f["name"] for f in layer(split).getFeatures())
    qgis_per_name = {f["name"]: f.geometry().constGet().numGeometries()
                     if f.geometry().isMultipart() else 1
                     for f in layer(merged).getFeatures()}
    differ = sorted(n for n in set(ours_per_name) | set(qgis_per_name)
                    if ours_per_name.get(n) != qgis_per_name.get(n))
    singles_count = layer(singles).featureCount()

    def span(values):
        return f"{min(values):.2f} to {max(values):.2f}"

    print("\n| run | seconds (best; range) | output | QGIS's / polyjoin's (best; per repetition) |")
    print("| --- | ---: | ---: | ---: |")
    ratios = [q / o for q, o in zip(qgis_t, times["ours"])]
    print(f"| polyjoin, group by name | {best('ours'):.2f}; {span(times['ours'])} | "
          f"{ours['POLYLINES']} polylines | {min(qgis_t) / best('ours'):.1f}x; "
          f"{span(ratios)}x against Dissolve + Merge lines |")
    ratios = [q / o for q, o in zip(singles_t, times["split"])]
    print(f"| polyjoin, group by name, split at junctions | {best('split'):.2f}; "
          f"{span(times['split'])} | {split['POLYLINES']} polylines | "
          f"{min(singles_t) / best('split'):.1f}x; {span(ratios)}x against "
          f"Dissolve + Merge lines + Multipart to singleparts |")
    print(f"| Dissolve by name (into memory) | {best('dissolve'):.2f}; "
          f"{span(times['dissolve'])} | {NAMES} features | |")
    print(f"| then Merge lines | {best('merge'):.2f}; {span(times['merge'])} | "
          f"{len(qgis_per_name)} features, {sum(qgis_per_name.values())} parts | |")
    print(f"| Dissolve + Merge lines | {min(qgis_t):.2f}; {span(qgis_t)} | | |")
    print(f"| then (Merge lines into memory, {best('merge into memory'):.2f} s) Multipart to "
          f"singleparts | {best('singleparts'):.2f}; {span(times['singleparts'])} | "
          f"{singles_count} features | |")
    print(f"| Dissolve + Merge lines + Multipart to singleparts | {min(singles_t):.2f}; "
          f"{span(singles_t)} | | |")
    print(f"polylines per name, split at junctions against Dissolve + Merge lines: "
          f"{len(qgis_per_name) - len(differ)} of {len(qgis_per_name)} names agree"
          + (f"; differing: {differ[:10]}" if differ else ""))


if __name__ == "__main__":
    main()
