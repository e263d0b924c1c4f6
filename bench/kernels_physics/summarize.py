#!/usr/bin/env python3
"""Turns the JSON output of kernels_physics_bench into one Markdown table per
kernel: each level's speed-up over the scalar reference at each size and, at
the memory-resident size, its bytes/s as a share of the triad roof measured
in the same run (Roof/Triad of bench/common/memory_roof.h).

    kernels_physics_bench --benchmark_min_time=0.05 \\
        --benchmark_out=run.json --benchmark_out_format=json
    bench/kernels_physics/summarize.py run.json

With --benchmark_repetitions the medians are used.
"""
import json
import sys
from collections import defaultdict

LEVELS = ["level0", "level1", "level2", "level3", "level5"]
MEMORY_RESIDENT = 1 << 20


def load(path):
    document = json.load(open(path))
    runs = document["benchmarks"]
    medians = {r["run_name"] for r in runs if r.get("aggregate_name") == "median"}
    rate, bandwidth = {}, {}
    for run in runs:
        name = run.get("run_name", run["name"])
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") != "median":
                continue
        elif name in medians:
            continue
        rate[name] = run.get("items_per_second", 0.0)
        bandwidth[name] = run.get("bytes_per_second", 0.0)
    return document.get("context", {}), rate, bandwidth


def main(path):
    context, rate, bandwidth = load(path)
    triad = bandwidth.get("Roof/Triad", 0.0)
    copy = bandwidth.get("Roof/Copy", 0.0)
    cache = int(context.get("last_level_cache_bytes", 0)) >> 20
    arrays = int(context.get("roof_array_bytes", 0)) >> 20
    print(f"Roof: triad {triad / 1e9:.2f} GB/s, copy {copy / 1e9:.2f} GB/s "
          f"(arrays of {arrays} MiB each, last-level cache {cache} MiB).")
    print("Cells: speed-up over the scalar reference; at n = 1048576 also the "
          "share of the triad roof.\n")

    table = defaultdict(dict)
    for name in rate:
        parts = name.split("/")
        if parts[0] == "Roof" or len(parts) != 3 or not parts[2].startswith("n:"):
            continue
        table[parts[0]][(int(parts[2][2:]), parts[1])] = name
    for kernel in sorted(table):
        runs = table[kernel]
        sizes = sorted({size for size, _ in runs})
        present = [l for l in LEVELS if any((s, l) in runs for s in sizes)]
        print(f"**{kernel}**\n")
        print("| n | reference | " + " | ".join(present) + " |")
        print("|---:|---:|" + "---:|" * len(present))
        for size in sizes:
            ref = rate.get(runs.get((size, "reference"), ""), 0.0)
            cells = []
            for level in present:
                name = runs.get((size, level))
                if name is None or not ref:
                    cells.append("-")
                    continue
                cell = f"{rate[name] / ref:.2f}x"
                if size >= MEMORY_RESIDENT and triad:
                    cell += f", {100 * bandwidth[name] / triad:.0f}%"
                cells.append(cell)
            print(f"| {size} | {ref / 1e6:.1f} M/s | " + " | ".join(cells) + " |")
        print()


if __name__ == "__main__":
    main(sys.argv[1])
