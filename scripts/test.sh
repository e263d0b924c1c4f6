#!/usr/bin/env bash
# Builds and runs every test: the normal build, the ASan+UBSan build, then
# the thread-sanitizer build of the tests labelled tsan, then the libFuzzer
# targets under clang (each runs for about a minute).
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=${JOBS:-$(nproc)}
quick=0
[ "${1:-}" = "--quick" ] && quick=1

echo "== normal build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

[ $quick -eq 1 ] && exit 0

echo "== address and undefined-behaviour sanitizers"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DBUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer (the tests labelled tsan)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan --target tsan_checks -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan

echo "== libFuzzer targets (clang, ASan + UBSan)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFUZZ=ON -DBUILD_BENCHMARKS=OFF -DWARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_checks ${JOBS:+-j "$JOBS"}
# Each fuzzer runs for a fixed time, so they all run at once.
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j 8

echo "== all tests passed"
