#!/usr/bin/env python3
"""Turns the JSON output of kernels_physics_bench into a table: for each
kernel and size, every level's speed-up over the scalar reference and its
bytes/s as a share of the triad roof measured in the same run.

    kernels_physics_bench --benchmark_out=run.json --benchmark_out_format=json
    bench/kernels_physics/summarize.py run.json
"""
import json
import sys
from collections import defaultdict


def main(path):
    runs = json.load(open(path))["benchmarks"]
    rate = {}
    bandwidth = {}
    for run in runs:
        if run.get("run_type") == "aggregate":
            continue
        rate[run["name"]] = run.get("items_per_second", 0.0)
        bandwidth[run["name"]] = run.get("bytes_per_second", 0.0)
    roofs = {name: bw for name, bw in bandwidth.items() if name.startswith("Roof/")}
    triad = [bw for name, bw in roofs.items() if name.startswith("Roof/Triad")]
    for name, bw in sorted(roofs.items()):
        print(f"{name:40s} {bw / 1e9:7.2f} GB/s")
    triad_roof = min(triad) if triad else 0.0
    print(f"triad roof used for shares (the lower of the two): {triad_roof / 1e9:.2f} GB/s\n")

    table = defaultdict(dict)
    for name in rate:
        parts = name.split("/")
        if parts[0] == "Roof" or len(parts) != 3:
            continue
        table[(parts[0], parts[2])][parts[1]] = name
    levels = ["level0", "level1", "level2", "level3", "level5"]
    print(f"{'kernel':34s} {'size':10s} {'ref Mitem/s':>11s} " +
          " ".join(f"{l:>14s}" for l in levels))
    for (kernel, size), names in sorted(table.items()):
        ref = rate.get(names.get("reference", ""), 0.0)
        cells = []
        for level in levels:
            if level not in names:
                cells.append(f"{'-':>14s}")
                continue
            speedup = rate[names[level]] / ref if ref else 0.0
            share = bandwidth[names[level]] / triad_roof if triad_roof else 0.0
            cells.append(f"{speedup:6.2f}x {100 * share:5.1f}%")
        print(f"{kernel:34s} {size:10s} {ref / 1e6:11.1f} " + " ".join(cells))


if __name__ == "__main__":
    main(sys.argv[1])
