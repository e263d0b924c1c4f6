#!/usr/bin/env python3
"""Turns the JSON output of containers_bench into a Markdown table: for every
case, our time per item, the best peer's and the ratio ours / best peer. With
repetitions the median of each benchmark's runs is used.

    taskset -c 4,5 build/bench/containers/containers_bench --benchmark_min_time=0.2 \\
        --benchmark_repetitions=5 --benchmark_out=containers.json --benchmark_out_format=json
    bench/containers/summarize.py containers.json [more.json ...]

Several files (runs) give the median of their medians.
"""
import json
import statistics
import sys
from collections import defaultdict


def nanoseconds_per_item(run):
    if "items_per_second" in run and run["items_per_second"] > 0:
        return 1e9 / run["items_per_second"]
    return run["real_time"]


def medians(path):
    times = defaultdict(list)
    for run in json.load(open(path))["benchmarks"]:
        if run.get("run_type") == "aggregate" or "error_occurred" in run:
            continue
        times[run.get("run_name", run["name"])].append(nanoseconds_per_item(run))
    return {name: statistics.median(values) for name, values in times.items()}


def main(paths):
    per_run = [medians(p) for p in paths]
    names = {n for run in per_run for n in run}
    time = {n: statistics.median([run[n] for run in per_run if n in run]) for n in names}
    # "Case/Contender/rest" -> {case+rest: {contender: ns}}
    cases = defaultdict(dict)
    order = []
    for name in sorted(time, key=lambda n: (n.split("/")[0], n.split("/")[2:])):
        parts = name.split("/")
        key = "/".join([parts[0]] + parts[2:])
        if key not in cases:
            order.append(key)
        cases[key][parts[1]] = time[name]
    print("| case | ours ns | best peer ns | ours / best | all peers (ns) |")
    print("|---|---|---|---|---|")
    for key in order:
        contenders = cases[key]
        ours = contenders.get("Ours")
        peers = {k: v for k, v in contenders.items() if k != "Ours"}
        if ours is None or not peers:
            continue
        best = min(peers, key=peers.get)
        others = ", ".join(f"{k} {v:.1f}" for k, v in sorted(peers.items(), key=lambda kv: kv[1]))
        print(f"| {key} | {ours:.1f} | {peers[best]:.1f} ({best}) | {ours / peers[best]:.2f} | {others} |")


if __name__ == "__main__":
    main(sys.argv[1:])
