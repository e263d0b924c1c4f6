#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not use.

Usage: check_layering.py <source root>

Every `#include "..."` of the library sources is checked against the table
below; test code (a tests/ or fuzz/ folder, host/testing/) and the benchmark
programs may include any layer, and only they may include host/testing/.
A file is in the layer of the longest directory of the table that holds it.
"""
import os
import re
import subprocess
import sys

# directory: the layers its library sources may include besides itself.
# The stack runs top to bottom; a new directory adds one line.
LAYERS = """
platform:
platform/tangent_space: platform
platform/media:      platform
core:                platform
host:                core platform
launch:              input/raw host core platform
input/raw:           host core platform
kernels/physics:     core platform
kernels/animation:   kernels/physics core platform
online/base:         host core platform
media/exr:           host core platform
media/image_sequence: media/exr online/base host core platform
media/rsa:           host core platform
media/platform:      online/base host core platform/media platform
effects/providers/mesh_sampling: host core platform
effects/providers/functions: effects/render effects/runtime host core platform
effects/render:      effects/runtime host core platform
effects/runtime:     host core platform
declarations:        effects/render launch host core platform
mesh/editable:       platform/tangent_space host core platform
cloth:               cloth/collision host core platform
cloth/collision:     host core platform
socket:              host core platform
online/sdk:          host core platform
online/platform:     online/actions online/sdk online/base host core platform
online/actions:      online/base host core platform
sprites:             host core platform
geometry_sequence:   host core platform
support:             host core platform
"""

# Directories whose code is tests or programs, not a library of the stack.
FREE = ("bench", "cmake", "host/testing")
TEST_FOLDERS = ("tests", "fuzz")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def parse_table(text):
    table = {}
    for line in text.strip().splitlines():
        name, _, allowed = line.partition(":")
        table[name.strip()] = set(allowed.split())
    return table


def layer_of(path, names):
    best = None
    for name in names:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def is_test_code(path):
    parts = path.split("/")
    return any(p in TEST_FOLDERS for p in parts[:-1]) or layer_of(path, FREE) is not None


def tracked_sources(root):
    try:
        out = subprocess.check_output(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                                      cwd=root, text=True, stderr=subprocess.DEVNULL)
        files = out.split()
    except (OSError, subprocess.CalledProcessError):
        files = []
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")]
            for f in filenames:
                files.append(os.path.relpath(os.path.join(dirpath, f), root))
    return sorted(f for f in files if f.endswith((".h", ".hpp", ".cpp", ".cc", ".inl")))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    table = parse_table(LAYERS)
    names = list(table) + list(FREE)
    faults = []
    checked = 0
    for path in tracked_sources(root):
        if is_test_code(path):
            continue
        own = layer_of(path, table)
        if own is None:
            if "/" in path:
                faults.append(f"{path}: its directory is not in the layer table of cmake/check_layering.py")
            continue
        checked += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
                if os.path.exists(os.path.join(root, beside)):
                    target = beside
                dest = layer_of(target, names)
                if dest is None:
                    faults.append(f"{path}:{number}: includes \"{m.group(1)}\", which is in no layer")
                elif dest != own and dest not in table[own]:
                    faults.append(f"{path}:{number}: {own}/ may not include \"{m.group(1)}\" ({dest}/)")
    for fault in faults:
        print(fault)
    print(f"layering: {checked} library sources checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
