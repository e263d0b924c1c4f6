#!/usr/bin/env python3
"""Turns the JSON output of kernels_animation_bench into Markdown tables: for
every kernel and size, each level's joints per second and speed-up over the
scalar reference (level -1) of the same run, and, for the pose kernels over
many poses (memory-resident), bytes per second as a share of the triad roof.
With repetitions the median of each benchmark's runs is used.

    kernels_animation_bench --benchmark_min_time=0.1 --benchmark_repetitions=3 \\
        --benchmark_out=animation.json --benchmark_out_format=json
    bench/kernels_animation/summarize.py animation.json
"""
import json
import statistics
import sys
from collections import defaultdict

LEVELS = ["0", "1", "2", "3", "5"]
POSE_KERNELS = ["AccumulatePose", "AdditivePose", "ScalePose", "NormalizePose", "ResetPose",
                "RotationsLocalToModel", "RotationsModelToLocal", "PoseLocalToModel",
                "BlendExternalPose", "GatherPalette", "BoxShapeBounds", "CapsuleShapeBounds"]
SAMPLING = ["SampleUniform", "SampleTimed", "SampleMixed"]


def medians(runs):
    rate, bandwidth = defaultdict(list), defaultdict(list)
    for run in runs:
        if run.get("run_type") == "aggregate" or "error_occurred" in run:
            continue
        name = run.get("run_name", run["name"])
        rate[name].append(run.get("items_per_second", 0.0))
        bandwidth[name].append(run.get("bytes_per_second", 0.0))
    return ({n: statistics.median(v) for n, v in rate.items()},
            {n: statistics.median(v) for n, v in bandwidth.items()})


def cell(rate, ref, extra=""):
    if rate is None:
        return "-"
    text = f"{rate / 1e6:.1f} M"
    if ref:
        text += f" ({rate / ref:.2f}x)"
    return text + extra


def over_level0(rate, name_at):
    """Level 3's and level 5's speed-up over level 0 of the same case."""
    base = rate.get(name_at("0"))
    cells = []
    for level in ("3", "5"):
        r = rate.get(name_at(level))
        cells.append("-" if r is None or not base else f"{r / base:.2f}x")
    return " | ".join(cells)


def main(path):
    document = json.load(open(path))
    rate, bandwidth = medians(document["benchmarks"])
    context = document.get("context", {})
    print(f"- processor level {context.get('processor level', '?')}, "
          f"dispatched body {context.get('dispatched body', '?')}")
    roofs = {n.split("/")[1]: bw for n, bw in bandwidth.items() if n.startswith("Roof/")}
    triad = roofs.get("Triad", 0.0)
    for kind, bw in sorted(roofs.items()):
        print(f"- {kind} roof: {bw / 1e9:.2f} GB/s")
    print()

    header = ("| kernel | size | reference | " + " | ".join(f"level {l}" for l in LEVELS) +
              " | 3 over 0 | 5 over 0 |")
    rule = "|" + "---|" * (5 + len(LEVELS))
    print("Pose kernels, joints/s (speed-up over the reference; share of the triad roof when memory-resident)\n")
    print(header)
    print(rule)
    sizes = sorted({tuple(n.split("/")[2:]) for n in rate if n.split("/")[0] in POSE_KERNELS},
                   key=lambda s: (int(s[1]), int(s[0])))
    for kernel in POSE_KERNELS:
        for joints, poses in sizes:
            ref = rate.get(f"{kernel}/-1/{joints}/{poses}")
            if ref is None:
                continue
            cells = []
            for level in LEVELS:
                name = f"{kernel}/{level}/{joints}/{poses}"
                extra = ""
                if name in rate and int(poses) > 1 and triad:
                    extra = f", {bandwidth[name] / 1e9:.1f} GB/s = {100 * bandwidth[name] / triad:.0f}%"
                cells.append(cell(rate.get(name), ref, extra))
            size = f"{joints} x {poses}"
            ratios = over_level0(rate, lambda l: f"{kernel}/{l}/{joints}/{poses}")
            print(f"| {kernel} | {size} | {ref / 1e6:.1f} M | " + " | ".join(cells) + f" | {ratios} |")

    print("\nWhole updates, ns per joint (speed-up over the reference)\n")
    print(header.replace("| size |", "| case |"))
    print(rule)
    for kernel, cases in (("TreeLocalToModel", [("64", "0"), ("256", "0"), ("64", "1"), ("256", "1")]),
                          ("BlendLayers", [("64", "2"), ("256", "2"), ("64", "3"), ("256", "3")])):
        for joints, variant in cases:
            ref = rate.get(f"{kernel}/-1/{joints}/{variant}")
            if ref is None:
                continue
            if kernel == "TreeLocalToModel":
                what = f"{joints} joints, {'breadth' if variant == '0' else 'depth'}-first"
            else:
                what = f"{joints} joints, {variant} layers"
            cells = []
            for level in LEVELS:
                r = rate.get(f"{kernel}/{level}/{joints}/{variant}")
                cells.append("-" if r is None else f"{1e9 / r:.2f} ({r / ref:.2f}x)")
            ratios = over_level0(rate, lambda l: f"{kernel}/{l}/{joints}/{variant}")
            print(f"| {kernel} | {what} | {1e9 / ref:.2f} | " + " | ".join(cells) + f" | {ratios} |")

    print("\nTrack sampling of a 256-joint clip (rotation, translation and scale calls), joints/s;"
          " timed keys as key format / irregular tracks in four\n")
    print(header.replace("| size |", "| key format |"))
    print(rule)
    for scheme in SAMPLING:
        formats = sorted({"/".join(n.split("/")[2:]) for n in rate if n.split("/")[0] == scheme})
        for fmt in formats:
            suffix = f"/{fmt}" if fmt else ""
            ref = rate.get(f"{scheme}/-1{suffix}")
            if ref is None:
                continue
            cells = [cell(rate.get(f"{scheme}/{level}{suffix}"), ref) for level in LEVELS]
            ratios = over_level0(rate, lambda l: f"{scheme}/{l}{suffix}")
            print(f"| {scheme} | {fmt or 'mixed'} | {ref / 1e6:.1f} M | " + " | ".join(cells) + f" | {ratios} |")


if __name__ == "__main__":
    main(sys.argv[1])
