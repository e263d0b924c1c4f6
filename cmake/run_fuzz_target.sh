#!/bin/sh
# run_fuzz_target.sh <fuzzer> <seconds> <corpus and seed directories...>
#
# Runs one libFuzzer program. FUZZ_RUN_SECONDS, when set, overrides the
# configured time, so that the test command can decide per run how long each
# target fuzzes without configuring again; 0 replays the corpus and seeds
# once (every stored input runs through the target) and stops.
set -eu
fuzzer=$1
seconds=${FUZZ_RUN_SECONDS:-$2}
shift 2
if [ "$seconds" -eq 0 ]; then
  exec "$fuzzer" -runs=0 -timeout=10 -rss_limit_mb=2048 "$@"
fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@"
