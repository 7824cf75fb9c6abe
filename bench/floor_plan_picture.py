"""Draws the README's picture of a floor plan before and after
`--node crossings --polygons`: 3 x 2 flats of the benchmark's plan (its walls
crossing at the flats' corners, inner walls ending on others' middles, doors
as gaps closed by their open leaf and swing), the loose segments on the left
and the rooms the tool builds on the right, as one PNG through headless
Chromium.

    /usr/bin/python3 bench/floor_plan_picture.py build/release/cli/polyjoin docs/floor-plan-rooms.png
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from polygons_tool_bench import make_plan  # noqa: E402


def loose_segments(svg):
    """The tool's SVG of the plan as its input segments alone: its grey
    layer of segments drawn dark, a dot at every segment's end, and the
    joined lines left out."""
    head, rest = svg.split("<g ", 1)
    segments = rest.split("</g>", 1)[0]
    ends = set(re.findall(r'x1="([^"]+)" y1="([^"]+)"', segments))
    ends |= set(re.findall(r'x2="([^"]+)" y2="([^"]+)"', segments))
    dots = "".join(f'<circle cx="{x}" cy="{y}" r="1.8"/>' for x, y in sorted(ends))
    segments = segments.split(">", 1)[1]
    return (f'{head}<g stroke="#303030" stroke-width="1.5" fill="none">{segments}</g>'
            f'<g fill="#c03030">{dots}</g></svg>\n')


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool, target = Path(argv[0]).resolve(), Path(argv[1]).resolve()
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        plan = scratch / "plan.wkt"
        make_plan(plan, columns=3, rows=2)
        subprocess.run([tool, plan, "-o", scratch / "joined.svg"], check=True)
        subprocess.run([tool, "--node", "crossings", "--polygons", plan, "-o", scratch / "rooms.svg"],
                       check=True)
        (scratch / "segments.svg").write_text(loose_segments((scratch / "joined.svg").read_text()))
        (scratch / "page.html").write_text(
            '<html><body style="margin:0;background:white;font:15px sans-serif">'
            '<div style="display:flex;gap:16px;padding:8px">'
            '<figure style="margin:0"><img src="segments.svg" width="600">'
            '<figcaption style="text-align:center">205 segments, as drawn</figcaption></figure>'
            '<figure style="margin:0"><img src="rooms.svg" width="600">'
            '<figcaption style="text-align:center">--node crossings --polygons: 24 rooms'
            "</figcaption></figure></div></body></html>\n")
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--window-size=1250,395", f"--screenshot={target}",
                        (scratch / "page.html").as_uri()],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
