#!/usr/bin/python3
"""Draws docs/python-join.png: the contour pieces of examples/contours.wkt as
loose segments, and the polylines that polyjoin.join makes of them.

Usage: PYTHONPATH=<build>/python docs/python_example.py
"""

import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import shapely.wkt  # noqa: E402

import polyjoin  # noqa: E402

root = pathlib.Path(__file__).resolve().parents[1]
pieces = [shapely.wkt.loads(line) for line in (root / "examples/contours.wkt").read_text().splitlines()
          if line.strip()]
# Every two consecutive vertices of a piece are one segment.
segments = np.array([pair for piece in pieces
                     for pair in zip(piece.coords[:-1], piece.coords[1:])], dtype=np.float64)

result = polyjoin.join(segments)

figure, (before, after) = plt.subplots(1, 2, figsize=(10, 5), sharex=True, sharey=True)
for s in segments:
    before.plot(s[:, 0], s[:, 1], color="grey", linewidth=0.8)
    before.plot(s[:, 0], s[:, 1], "o", color="grey", markersize=1.5)
before.set_title(f"{len(segments)} segments")
colours = plt.get_cmap("tab10")
for i in range(len(result)):
    line = result.line(i)
    after.plot(line[:, 0], line[:, 1], color=colours(i), linewidth=2)
    after.plot(line[0, 0], line[0, 1], "o", color=colours(i))
after.set_title(f"{len(result)} polylines, {int(result.closed.sum())} closed")
for axes in (before, after):
    axes.set_aspect("equal")
figure.tight_layout()
figure.savefig(root / "docs/python-join.png", dpi=80)
