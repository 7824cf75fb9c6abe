#!/usr/bin/env bash
# The tool merging streets by name against GDAL's own way to do it: a
# GeoPackage of N one-segment features (default 1,000,000) with a text
# attribute of 1,000 distinct names, joined by
#   polyjoin --group-by name in.gpkg -o out.gpkg
# and by
#   ogr2ogr -dialect SQLite -sql "SELECT name, ST_LineMerge(ST_Collect(geom)) ... GROUP BY name"
# (SpatiaLite with GEOS), both in the same run under hyperfine (or
# /usr/bin/time without it). Then polyjoin once more with --stats, for how
# much of its time is GDAL's reading and writing.
#
# Usage: bench/gdal_bench.sh [POLYJOIN] [N]   (POLYJOIN defaults to build/release/cli/polyjoin)
set -euo pipefail
cd "$(dirname "$0")/.."

tool="$(realpath "${1:-build/release/cli/polyjoin}")"
count="${2:-1000000}"
work="${POLYJOIN_BENCH_DIR:-/tmp/polyjoin-gdal-bench}"
mkdir -p "$work"
in="$work/streets-$count.gpkg"

if [ ! -s "$in" ]; then
  # 1,000 streets, each a walk of unit steps on a grid of its own (it may
  # cross itself), cut into one-segment features, shuffled, half reversed.
  /usr/bin/python3 - "$count" "$work/streets-$count.csv" <<'PY'
import random, sys
count, path = int(sys.argv[1]), sys.argv[2]
random.seed(20261218)
names, rows = 1000, []
per = count // names
for k in range(names):
    x, y = (k % 32) * 100000, (k // 32) * 100000
    for i in range(per if k < names - 1 else count - per * (names - 1)):
        dx, dy = random.choice(((1, 0), (0, 1), (1, 0), (0, -1)))
        a, b = (x, y), (x + dx, y + dy)
        x, y = b
        if random.random() < 0.5:
            a, b = b, a
        rows.append('"LINESTRING (%d %d, %d %d)",street %03d\n' % (a + b + (k,)))
random.shuffle(rows)
with open(path, "w") as out:
    out.write("WKT,name\n")
    out.writelines(rows)
PY
  ogr2ogr -f GPKG -a_srs EPSG:25832 -nln t -oo KEEP_GEOM_COLUMNS=NO "$in" "$work/streets-$count.csv"
  rm "$work/streets-$count.csv"
fi

polyjoin_cmd="'$tool' --group-by name '$in' -o '$work/polyjoin.gpkg'"
ogr2ogr_cmd="ogr2ogr -overwrite -f GPKG -dialect SQLite -sql \"SELECT name, ST_LineMerge(ST_Collect(geom)) AS geom FROM t GROUP BY name\" '$work/ogr2ogr.gpkg' '$in'"

echo "input: $in ($count segments, $(ogrinfo -so "$in" t | grep -c '^name') text field)"
if command -v hyperfine >/dev/null; then
  hyperfine --runs "${RUNS:-3}" --export-markdown "$work/result.md" \
    -n polyjoin "$polyjoin_cmd" -n ogr2ogr-ST_LineMerge "$ogr2ogr_cmd"
else
  for cmd in "$polyjoin_cmd" "$ogr2ogr_cmd"; do /usr/bin/time -f "%e s %M KiB  $cmd" bash -c "$cmd"; done
fi
echo "polyjoin --stats:"
eval "$polyjoin_cmd --stats"
echo "features out: polyjoin $(ogrinfo -so "$work/polyjoin.gpkg" polyjoin | sed -n 's/Feature Count: //p')," \
  "ogr2ogr $(ogrinfo -so "$work/ogr2ogr.gpkg" SELECT | sed -n 's/Feature Count: //p') (multi-part where LineMerge could not join)"
