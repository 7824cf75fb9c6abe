#!/usr/bin/env python3
"""Runs join_bench and prints the medians and the ratios of one run as Markdown.

Usage: bench/report.py [path/to/join_bench] [extra benchmark flags...]
"""
import json
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/join_bench"
flags = sys.argv[2:] or ["--benchmark_repetitions=9", "--benchmark_min_time=0.2"]
out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_report_aggregates_only=true",
                      *flags], check=True, capture_output=True, text=True).stdout
medians = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        contender, _, shape = b["run_name"].partition("/")
        medians.setdefault(shape, {})[contender] = b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]

def us(v):
    return f"{v:,.1f}" if v is not None else "-"

def ratio(a, b):
    return f"{a / b:,.1f}x" if a is not None and b is not None else "-"

print("| input | JoinSegments (us) | floor (us) | output only (us) | GEOS LineMerger (us) | model (us) "
      "| JoinSegments / floor | (JoinSegments - output) / floor | GEOS / JoinSegments | model / JoinSegments |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for shape, m in medians.items():
    j, f, o = m.get("JoinSegments"), m.get("Floor"), m.get("OutputOnly")
    g, mo = m.get("GeosLineMerger"), m.get("Model")
    print(f"| {shape} | {us(j)} | {us(f)} | {us(o)} | {us(g)} | {us(mo)} | {ratio(j, f)} "
          f"| {ratio(j - o, f)} | {ratio(g, j)} | {ratio(mo, j)} |")
