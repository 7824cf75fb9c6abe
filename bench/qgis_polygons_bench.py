#!/usr/bin/env python3
"""The QGIS plugin's Polygons from segments against QGIS's own Polygonize
(native:polygonize), both through Processing on the same GeoPackage layer,
in one QGIS, the contenders interleaved and repeated.

Inputs (made once, in a folder kept between runs):
  grid      a grid of 200 by 200 unit cells near UTM coordinates, every
            unit segment a one-segment feature (80,400), in random order and
            half of them turned round: 40,000 polygons, no noding needed
            (polyjoin with no noding)
  drawing   a CAD-like drawing of 1,600 floor plans (40 by 40), each an outline
            of four walls, walls across it that cross each other and end on
            the outline's interior, and a square pillar in some rooms: one
            feature per wall, which only noding at crossings splits into the
            edges of the faces (polyjoin with crossings noded; Polygonize
            nodes the union of all lines in any case)
  drawing noded  the same drawing exploded into its edges, every wall split
            where others end on it or cross it (polyjoin with no noding)

Timed in each repetition, for each input, into a memory layer and into a
GeoPackage: polyjoin's algorithm, then native:polygonize. The polygons'
number and total area are compared.

Usage: PYTHONPATH=build/default/python bench/qgis_polygons_bench.py [REPETITIONS] [INPUT...]
"""
import os
import pathlib
import random
import sys
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
ROOT = pathlib.Path(__file__).resolve().parents[1]
WORK = pathlib.Path(os.environ.get("POLYJOIN_BENCH_DIR", "/tmp/polyjoin-qgis-polygons-bench"))
ORIGIN = (400000.25, 5000000.75)


def grid_segments(side=200):
    rng = random.Random(20270104)
    segments = []
    for i in range(side + 1):
        for j in range(side):
            segments.append(((j, i), (j + 1, i)))
            segments.append(((i, j), (i, j + 1)))
    rng.shuffle(segments)
    return [(b, a) if rng.random() < 0.5 else (a, b) for a, b in segments]


def drawing_segments(plans=40, noded=False):
    """Each plan 30 by 20 in a cell of 40 by 30: its outline, 3 walls along x
    and 4 along y from outline to outline (crossing each other, ending on the
    outline), and a 1 by 1 pillar in every other room. ``noded``: every wall
    already split where others end on it or cross it, as a drawing exploded
    into its edges is."""
    rng = random.Random(20270105)
    segments = []

    def wall(a, b, cuts):
        """From a to b, split at the positions ``cuts`` (0 to 1) when noded."""
        stops = [0.0] + (sorted(cuts) if noded else []) + [1.0]
        points = [(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t) for t in stops]
        segments.extend(zip(points, points[1:]))

    for pi in range(plans):
        for pj in range(plans):
            x0, y0 = pi * 40.0, pj * 30.0
            x1, y1 = x0 + 30, y0 + 20
            ys = sorted(rng.sample(range(2, 19), 3))
            xs = sorted(rng.sample(range(2, 29), 4))
            along_x, along_y = [x / 30 for x in xs], [y / 20 for y in ys]
            wall((x0, y0), (x1, y0), along_x)
            wall((x1, y0), (x1, y1), along_y)
            wall((x1, y1), (x0, y1), [1 - t for t in along_x])
            wall((x0, y1), (x0, y0), [1 - t for t in along_y])
            for y in ys:
                wall((x0, y0 + y), (x1, y0 + y), along_x)
            for x in xs:
                wall((x0 + x, y0), (x0 + x, y1), along_y)
            bounds_x, bounds_y = [0] + xs + [30], [0] + ys + [20]
            for a in range(len(bounds_x) - 1):
                for b in range(len(bounds_y) - 1):
                    w = bounds_x[a + 1] - bounds_x[a]
                    h = bounds_y[b + 1] - bounds_y[b]
                    if (a + b) % 2 or w < 3 or h < 3:
                        continue
                    px, py = x0 + bounds_x[a] + 1, y0 + bounds_y[b] + 1
                    segments += [((px, py), (px + 1, py)), ((px + 1, py), (px + 1, py + 1)),
                                 ((px + 1, py + 1), (px, py + 1)), ((px, py + 1), (px, py))]
    rng.shuffle(segments)
    return segments


def write_layer(path, segments):
    from osgeo import ogr, osr

    srs = osr.SpatialReference()
    srs.ImportFromEPSG(25832)
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = dataset.CreateLayer("lines", srs, ogr.wkbLineString)
    layer.StartTransaction()
    for (ax, ay), (bx, by) in segments:
        feature = ogr.Feature(layer.GetLayerDefn())
        line = ogr.Geometry(ogr.wkbLineString)
        line.AddPoint_2D(ORIGIN[0] + ax, ORIGIN[1] + ay)
        line.AddPoint_2D(ORIGIN[0] + bx, ORIGIN[1] + by)
        feature.SetGeometry(line)
        layer.CreateFeature(feature)
    layer.CommitTransaction()
    dataset = None


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    WORK.mkdir(parents=True, exist_ok=True)
    inputs = {"grid": (WORK / "grid.gpkg", grid_segments, 0),
              "drawing": (WORK / "drawing.gpkg", drawing_segments, 2),
              "drawing noded": (WORK / "drawing-noded.gpkg",
                                lambda: drawing_segments(noded=True), 0)}
    if len(sys.argv) > 2:
        inputs = {name: inputs[name] for name in sys.argv[2:]}
    for path, make, _ in inputs.values():
        if not path.exists():
            write_layer(path, make())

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

    def timed(algorithm, parameters):
        start = time.perf_counter()
        result = processing.run(algorithm, parameters, feedback=QgsProcessingFeedback())
        return time.perf_counter() - start, result

    def target(name, output):
        if output == "memory":
            return "TEMPORARY_OUTPUT"
        path = WORK / f"{name}.gpkg"
        if path.exists():
            path.unlink()
        return str(path)

    def layer(result):
        output = result["OUTPUT"]
        return output if not isinstance(output, str) else QgsVectorLayer(output, "out", "ogr")

    def summary(result):
        polygons = layer(result)
        area = sum(f.geometry().area() for f in polygons.getFeatures())
        return polygons.featureCount(), area

    outputs = ("memory", "gpkg")
    times = {(i, o, c): [] for i in inputs for o in outputs for c in ("polyjoin", "QGIS")}
    last = {}
    for path, _, _ in inputs.values():
        path.read_bytes()  # in the page cache for every contender alike
    print(f"{repetitions} repetitions, interleaved; inputs in {WORK}")
    for repetition in range(repetitions):
        for name, (path, _, node) in inputs.items():
            for output in outputs:
                t, ours = timed("polyjoin:polygonsfromsegments",
                                {"INPUT": str(path), "NODE": node,
                                 "OUTPUT": target(f"{name}-polyjoin", output)})
                times[name, output, "polyjoin"].append(t)
                t, theirs = timed("native:polygonize",
                                  {"INPUT": str(path), "KEEP_FIELDS": False,
                                   "OUTPUT": target(f"{name}-qgis", output)})
                times[name, output, "QGIS"].append(t)
                last[name, output] = (ours, theirs)
        print(f"repetition {repetition + 1}: " + ", ".join(
            f"{'/'.join(k)} {v[-1]:.3f} s" for k, v in times.items()), flush=True)

    print("\n| input | output | polyjoin (median; range) | Polygonize (median; range) "
          "| Polygonize / polyjoin (median; per repetition) | polygons (polyjoin, QGIS) |")
    print("| --- | --- | ---: | ---: | ---: | --- |")

    def median(values):
        values = sorted(values)
        return values[len(values) // 2]

    for name, (path, _, _) in inputs.items():
        features = QgsVectorLayer(str(path), "in", "ogr").featureCount()
        for output in outputs:
            ours, theirs = times[name, output, "polyjoin"], times[name, output, "QGIS"]
            ratios = [q / o for q, o in zip(theirs, ours)]
            (n_ours, a_ours), (n_theirs, a_theirs) = (summary(r) for r in last[name, output])
            agree = "same area" if abs(a_ours - a_theirs) <= 1e-6 * a_ours else \
                f"areas {a_ours:.1f} and {a_theirs:.1f}"
            print(f"| {name} ({features} features) | {output} | {median(ours):.3f} s; "
                  f"{min(ours):.3f} to {max(ours):.3f} | {median(theirs):.3f} s; "
                  f"{min(theirs):.3f} to {max(theirs):.3f} | {median(ratios):.1f}x; "
                  f"{min(ratios):.1f} to {max(ratios):.1f} | {n_ours}, {n_theirs}; {agree} |")


if __name__ == "__main__":
    main()
