#!/usr/bin/env bash
# The tool merging streets by name against GDAL's own way to do it: a
# GeoPackage of N one-segment features (default 1,000,000) with a text
# attribute of 1,000 distinct names, joined by polyjoin and by ogr2ogr with
# SpatiaLite's ST_LineMerge (GEOS), in the pairs listed below, all in the
# same run under hyperfine after one run each to warm the caches (or
# /usr/bin/time without it). Then polyjoin once
# more with --stats, for how much of its time is GDAL's reading and writing.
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

# Three pairs, each polyjoin against GDAL's way to the same output:
#   polylines per chain       polyjoin --group-by name
#                             ogr2ogr ... ST_LineMerge ... GROUP BY name
#   at junctions, one a line  polyjoin --group-by name --split-at-junctions
#                             ogr2ogr ... ST_LineMerge ... GROUP BY name -explodecollections
#   one MultiLineString each  polyjoin --group-by name --split-at-junctions --collect
#                             ogr2ogr ... ST_LineMerge ... GROUP BY name
sql="SELECT name, ST_LineMerge(ST_Collect(geom)) AS geom FROM t GROUP BY name"
polyjoin_cmd="'$tool' --group-by name '$in' -o '$work/polyjoin.gpkg'"
ogr2ogr_cmd="ogr2ogr -overwrite -f GPKG -dialect SQLite -sql \"$sql\" '$work/ogr2ogr.gpkg' '$in'"
split_cmd="'$tool' --group-by name --split-at-junctions '$in' -o '$work/polyjoin-split.gpkg'"
explode_cmd="ogr2ogr -overwrite -f GPKG -dialect SQLite -sql \"$sql\" -explodecollections '$work/ogr2ogr-explode.gpkg' '$in'"
collect_cmd="'$tool' --group-by name --split-at-junctions --collect '$in' -o '$work/polyjoin-collect.gpkg'"

echo "input: $in ($count segments, $(ogrinfo -so "$in" t | grep -c '^name') text field)"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "${RUNS:-3}" --export-markdown "$work/result.md" \
    -n polyjoin "$polyjoin_cmd" -n ogr2ogr-ST_LineMerge "$ogr2ogr_cmd" \
    -n polyjoin-split-at-junctions "$split_cmd" -n ogr2ogr-ST_LineMerge-explodecollections "$explode_cmd" \
    -n polyjoin-collect "$collect_cmd"
else
  for cmd in "$polyjoin_cmd" "$ogr2ogr_cmd" "$split_cmd" "$explode_cmd" "$collect_cmd"; do
    /usr/bin/time -f "%e s %M KiB  $cmd" bash -c "$cmd"
  done
fi
echo "polyjoin --stats:"
eval "$polyjoin_cmd --stats"
eval "$split_cmd --stats"
features() { ogrinfo -so -al "$1" | sed -n 's/Feature Count: //p'; }
echo "features out: polyjoin $(features "$work/polyjoin.gpkg"), ogr2ogr $(features "$work/ogr2ogr.gpkg")" \
  "(multi-part where LineMerge could not join); split at junctions: polyjoin" \
  "$(features "$work/polyjoin-split.gpkg"), ogr2ogr -explodecollections" \
  "$(features "$work/ogr2ogr-explode.gpkg"); --collect $(features "$work/polyjoin-collect.gpkg")"
