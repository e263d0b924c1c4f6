#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not use.

Usage: check_layering.py <source root>

Every `#include "..."` of the library sources is checked against the table
below; test code (a tests/ or fuzz/ folder, host/testing/) and the benchmark
programs may include any layer, and only they may include host/testing/.
A file is in the layer of the longest directory of the table that holds it.
The host layer is a stack of folders of its own (HOST_STACK): a host folder
includes only the folders below it, and a layer that may use host/ may use
each of them. A host source lies in one of the folders, never in host/ itself.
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
media/timeline:      host core platform
media/platform:      online/base host core platform/media platform
effects/providers/mesh_sampling: effects/render effects/runtime host core platform
effects/providers/general: effects/providers/functions effects/providers/mesh_sampling effects/render effects/runtime host core platform
effects/component:   effects/providers/functions effects/providers/mesh_sampling effects/render effects/runtime host core platform
effects/providers/functions: effects/render effects/runtime host core platform
effects/providers/audio: effects/render effects/runtime host core platform
effects/providers/spatial_query: effects/render effects/runtime host core platform
effects/render:      effects/runtime host core platform
effects/runtime:     host core platform
declarations:        effects/render launch host core platform
mesh/editable:       platform/tangent_space host core platform
mesh/conversion:     mesh/editable platform/tangent_space host core platform
cloth:               cloth/collision host core platform
cloth/collision:     host core platform
socket:              host core platform
online/sdk:          host core platform
online/platform:     online/actions online/sdk online/base host core platform
online/actions:      online/base host core platform/media platform
sprites:             host core platform
geometry_sequence:   host core platform
geometry_sequence/timeline: geometry_sequence host core platform
support:             online/base host core platform
scene:               launch declarations effects/component effects/providers/functions effects/providers/mesh_sampling effects/render effects/runtime online/platform online/actions online/sdk online/base cloth cloth/collision sprites geometry_sequence/timeline geometry_sequence media/image_sequence media/exr media/platform mesh/conversion mesh/editable input/raw support host core platform/tangent_space platform/media platform
"""

# host/'s folders, bottom to top: each may include the folders before it
# (and what host/ may include), never one after it. The host library is built
# over the same folders (FOLDERS in host/CMakeLists.txt); a new folder goes
# in both.
HOST_STACK = """
text tasks io net objects vm curves world physics render startup media
"""

# Directories whose code is tests or programs, not a library of the stack.
FREE = ("bench", "cmake", "host/testing")
TEST_FOLDERS = ("tests", "fuzz")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def parse_table(text, host_stack):
    table = {}
    for line in text.strip().splitlines():
        name, _, allowed = line.partition(":")
        table[name.strip()] = set(allowed.split())
    below = set(table["host"])
    for folder in host_stack.split():
        name = "host/" + folder
        table[name] = set(below)
        below.add(name)
    return table


def may_include(own, dest, table):
    if dest == own or dest in table[own]:
        return True
    # A layer above host/ may use every one of its folders (and so may a
    # source left in host/ itself, which is a fault of its own).
    return (dest.startswith("host/") and dest in table and not own.startswith("host/")
            and (own == "host" or "host" in table[own]))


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
    table = parse_table(LAYERS, HOST_STACK)
    names = list(table) + list(FREE)
    faults = []
    checked = 0
    between_host_folders = 0
    for path in tracked_sources(root):
        if is_test_code(path):
            continue
        own = layer_of(path, table)
        if own is None:
            if "/" in path:
                faults.append(f"{path}: its directory is not in the layer table of cmake/check_layering.py")
            continue
        checked += 1
        if own == "host":
            faults.append(f"{path}: a host source belongs in one of the host folders (HOST_STACK)")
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
                elif not may_include(own, dest, table):
                    faults.append(f"{path}:{number}: {own}/ may not include \"{m.group(1)}\" ({dest}/)")
                if dest != own and dest in table and own.startswith("host/") and dest.startswith("host/"):
                    between_host_folders += 1
    for fault in faults:
        print(fault)
    print(f"layering: {checked} library sources checked, {between_host_folders} includes between host folders, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
