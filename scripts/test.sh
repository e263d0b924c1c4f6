#!/usr/bin/env bash
# Builds and runs every test: the normal build (g++), the build checks (an
# outside project embedding this tree at Release), the sanitizer build
# (clang, ASan + UBSan, coverage-instrumented, which also holds the libFuzzer
# targets), the thread-sanitizer build of the tests labelled tsan (g++),
# then the fuzz targets from the sanitizer build. Ends with the wall time of
# each stage and the ten slowest tests.
#
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
# Environment: JOBS (parallel jobs, default: the number of cores),
#   FUZZ_SECONDS (the longest any one fuzz target runs, default 60),
#   FUZZ_STAGE_SECONDS (the fuzz stage's run-time budget, default 120),
#   FUZZ_FLOOR_SECONDS (the shortest run a target's share may shrink to,
#   default 20; past it the targets take turns from commit to commit,
#   FUZZ_ROTATION picks a turn).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=${JOBS:-$(nproc)}
quick=0
[ "${1:-}" = "--quick" ] && quick=1
# Every configuration of the test command treats warnings as errors.
common=(-G Ninja -DWARNINGS_AS_ERRORS=ON)

stage_names=()
stage_seconds=()
stage_start=0
begin() {
  echo "== $1"
  stage_names+=("$1")
  stage_start=$(date +%s%3N)
}
end() {
  stage_seconds+=($(( $(date +%s%3N) - stage_start )))
}

# The names of the fuzz targets' tests in the sanitizer build, one a line.
fuzz_tests() {
  ctest --test-dir build-asan -N -L fuzz | awk '$1 == "Test" && $2 ~ /^#/ { print $3 }'
}

# The ten slowest tests of the configurations run so far, from CTest's own
# record of each test's last time (the fuzz targets run for a set time and
# are left out).
slowest_tests() {
  local fuzz_names=""
  [ -d build-asan ] && fuzz_names=$(fuzz_tests 2>/dev/null | paste -sd ' ')
  for dir in build build-asan build-tsan; do
    local costs=$dir/Testing/Temporary/CTestCostData.txt
    [ -f "$costs" ] || continue
    # Each line is "<test name> <runs> <seconds>"; the name may hold spaces.
    sed -n '/^---/q;p' "$costs" |
      awk -v d="$dir" -v skip="$fuzz_names" '
        BEGIN { n = split(skip, s, " "); for (i = 1; i <= n; i++) fuzz[s[i]] = 1 }
        NF >= 3 { t = $NF; name = $0; sub(/ [^ ]+ [^ ]+$/, "", name)
                  if (!(name in fuzz)) printf "%10.2f  %s  %s\n", t, d, name }'
  done | sort -rn | head -10 || true
}

# The skipped tests of the last CTest run in <dir>, each with the reason its
# test gave (GoogleTest prints it on the line after "<file>:<line>: Skipped").
skipped_tests() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
       reason_next { printf "  skipped: %s: %s\n", name, $0; reason_next = 0 }
       /: Skipped$/ { reason_next = 1 }' "$log"
}

# CI's limit for the whole command, which the stage table measures against.
budget_minutes=90

# The compiler cache's counts as this run starts, so that the hit rate
# printed at the end is this run's (the counts are the cache directory's,
# so other builds sharing the directory meanwhile are counted too).
ccache_counts() {  # prints "<hits> <misses>"
  ccache --print-stats 2>/dev/null |
    awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
         $1 == "cache_miss" { m += $2 } END { print h + 0, m + 0 }'
}
ccache_start=""
command -v ccache >/dev/null && ccache_start=$(ccache_counts)

report() {
  local status=$?
  set +e
  local n=${#stage_seconds[@]}
  if [ ${#stage_names[@]} -gt "$n" ]; then  # the stage that failed
    stage_seconds+=($(( $(date +%s%3N) - stage_start )))
    stage_names[$n]="${stage_names[$n]} (failed)"
  fi
  echo
  echo "== wall time by stage (seconds)"
  local total=0
  for i in "${!stage_names[@]}"; do
    printf "%8d.%d  %s\n" $((stage_seconds[i] / 1000)) $((stage_seconds[i] % 1000 / 100)) "${stage_names[$i]}"
    total=$((total + stage_seconds[i]))
  done
  printf "%8d.%d  %s\n" $((total / 1000)) $((total % 1000 / 100)) "total"
  printf "%8d.%d%% of the %d-minute limit (%d min %d s, %s jobs)\n" \
    $((total / (budget_minutes * 600))) $((total % (budget_minutes * 600) * 10 / (budget_minutes * 600))) \
    "$budget_minutes" $((total / 60000)) $((total / 1000 % 60)) "$jobs"
  echo
  echo "== the ten slowest tests (seconds, configuration, test)"
  slowest_tests
  if [ -n "${CCACHE_DISABLE:-}" ]; then
    echo
    echo "== compiler cache: disabled (CCACHE_DISABLE)"
  elif [ -n "$ccache_start" ]; then
    local start_hits start_misses hits misses
    read -r start_hits start_misses <<< "$ccache_start"
    read -r hits misses <<< "$(ccache_counts)"
    hits=$((hits - start_hits)); misses=$((misses - start_misses))
    echo
    if [ $((hits + misses)) -gt 0 ]; then
      echo "== compiler cache, this run: $hits hits, $misses misses ($((hits * 100 / (hits + misses)))% hits)"
    else
      echo "== compiler cache, this run: nothing compiled"
    fi
  fi
  exit $status
}
trap report EXIT

configure() {  # configure <dir> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" "${common[@]}" "$@" >/dev/null
}

begin "normal: configure"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
end
begin "normal: build"
cmake --build build -j "$jobs"
end
begin "normal: test"
ctest --test-dir build --output-on-failure -j "$jobs" -LE build_checks
skipped_tests build
end

[ $quick -eq 1 ] && exit 0

begin "build checks: embedded at Release"
ctest --test-dir build --output-on-failure -j "$jobs" -L build_checks
end

# One clang build serves the sanitizers and the fuzzers: every library and
# test binary compiled once with ASan, UBSan and coverage instrumentation.
begin "asan: configure"
# A tree configured before with another compiler (an older g++ build-asan)
# starts afresh: CMake cannot change a configured compiler.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' build-asan/CMakeCache.txt; then
  rm -rf build-asan/CMakeCache.txt build-asan/CMakeFiles
fi
configure build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_BENCHMARKS=OFF -DFUZZ_SECONDS="${FUZZ_SECONDS:-60}"
end
begin "asan: build"
# One build of both, so the fuzz targets fill the cores while the last test
# binaries link.
cmake --build build-asan -j "$jobs" --target all fuzz_checks
end
begin "asan: test"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE fuzz
skipped_tests build-asan
end

begin "tsan: configure"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF
end
begin "tsan: build"
cmake --build build-tsan --target tsan_checks -j "$jobs"
end
begin "tsan: test"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan
skipped_tests build-tsan
end

# Every target runs side by side with the others, one a core. The stage's
# budget is shared out: each target gets the budget divided by the rounds
# the cores need, at most FUZZ_SECONDS and at least the floor. When more
# targets exist than the budget holds at the floor, the stage stays within
# its budget: the targets take turns, a different share of them fuzzing at
# the floor in each commit's run (chosen from the commit, or FUZZ_ROTATION),
# while every other target replays its seeds and its stored corpus once, so
# each still runs every known input.
begin "fuzz: run"
fuzz_list=$(fuzz_tests)
targets=$(printf '%s\n' "$fuzz_list" | grep -c . || true)
# The budget is the stage's own time, the fuzzing alone (the targets are
# built in the sanitizer stage): two minutes by default; a longer budget
# fuzzes more targets in each run.
budget=${FUZZ_STAGE_SECONDS:-120}
floor=${FUZZ_FLOOR_SECONDS:-20}
longest=${FUZZ_SECONDS:-60}
capacity=$(( jobs * (budget / floor) ))
[ "$capacity" -ge 1 ] || capacity=1
if [ "$targets" -le "$capacity" ]; then
  rounds=$(( (targets + jobs - 1) / jobs ))
  [ "$rounds" -ge 1 ] || rounds=1
  share=$(( budget / rounds ))
  [ "$share" -le "$longest" ] || share=$longest
  [ "$share" -ge "$floor" ] || share=$floor
  echo "fuzz: $targets targets on $jobs cores, $share s each"
  FUZZ_RUN_SECONDS=$share ctest --test-dir build-asan -L fuzz --output-on-failure -j "$jobs"
else
  turns=$(( (targets + capacity - 1) / capacity ))
  turn=${FUZZ_ROTATION:-$(( 0x$(git rev-parse --short=7 HEAD 2>/dev/null || echo 0) % turns ))}
  turn=$(( turn % turns ))
  chosen=$(printf '%s\n' "$fuzz_list" | awk -v t="$turn" -v c="$capacity" -v n="$targets" \
    '{ i = NR - 1 - t * c; if (i < 0) i += n; if (i < c) print }')
  pattern="^($(printf '%s\n' "$chosen" | paste -sd '|'))\$"
  echo "fuzz: $targets targets on $jobs cores: $capacity fuzz $floor s each (turn $((turn + 1)) of $turns), the others replay their inputs"
  printf '%s\n' "$chosen" | sed 's/^/  fuzzing: /'
  FUZZ_RUN_SECONDS=$floor ctest --test-dir build-asan -L fuzz -R "$pattern" --output-on-failure -j "$jobs"
  FUZZ_RUN_SECONDS=0 ctest --test-dir build-asan -L fuzz -E "$pattern" --output-on-failure -j "$jobs"
fi
end

echo "== all tests passed"
