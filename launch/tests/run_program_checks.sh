#!/usr/bin/env bash
# Runs the built program as a user would: check <program> <case>.
#   defaults       no arguments: exits 0 by itself with the start-up line and
#                  the final line
#   two-instances  a second process started while the first runs is not the
#                  first instance; both exit 0
#   bad-engine     a configuration naming a missing engine class: a fatal
#                  error naming the class, a non-zero exit, no core dump
#   bad-config     a malformed configuration file: a warning per bad line,
#                  the built-in values, exit 0
#   base-engine    the engine base class configured: -FrameLimit and
#                  -TimeLimit still end the run, exit 0
#   long-command-line  a command line longer than the program takes: a fatal
#                  error naming the limit, exit status 3
set -uo pipefail
program="$1"
case_name="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work"   # the instance mutex of this check alone
fail() { echo "FAIL: $*"; for f in "$work"/*.txt; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

case "$case_name" in
  defaults)
    timeout 60 "$program" >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 0 ] || fail "exit status $status"
    grep -q "^Realtime3D [0-9]* started " "$work/out.txt" || fail "no start-up line"
    grep -Eq "^Ran [0-9]+ frames in [0-9.]+ s, smoothed frame rate [0-9.]+ frames per second$" "$work/out.txt" \
      || fail "no final line"
    ;;
  two-instances)
    # The first runs long enough for the second to start and end meanwhile.
    timeout 60 "$program" -TimeLimit=4 -Console -VerboseLog >"$work/first.txt" 2>&1 &
    first=$!
    for _ in $(seq 1 200); do
      grep -q "This is the first instance" "$work/first.txt" && break
      sleep 0.05
    done
    grep -q "This is the first instance" "$work/first.txt" || { kill $first; fail "the first process did not start"; }
    timeout 60 "$program" -FrameLimit=3 -Console -VerboseLog >"$work/second.txt" 2>&1
    second_status=$?
    kill -0 $first 2>/dev/null || fail "the first process ended before the second did"
    wait $first
    first_status=$?
    [ $second_status -eq 0 ] || fail "second process exit status $second_status"
    [ $first_status -eq 0 ] || fail "first process exit status $first_status"
    grep -q "This is not the first instance" "$work/second.txt" || fail "the second process took itself for the first"
    ;;
  bad-engine)
    printf '[Launch]\nEngineClass=/Script/Nowhere.MissingEngine\n' >"$work/Engine.ini"
    timeout 60 "$program" "-ConfigDir=$work" >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -ne 0 ] || fail "a missing engine class exited 0"
    [ $status -lt 128 ] || fail "ended by a signal ($status)"
    grep -q "/Script/Nowhere.MissingEngine" "$work/err.txt" || fail "the error does not name the class"
    ;;
  bad-config)
    printf 'no equals sign here\n[Launch\nEngineClass=/Script/Nowhere.MissingEngine\n' >"$work/Engine.ini"
    timeout 60 "$program" "-ConfigDir=$work" -FrameLimit=2 >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 0 ] || fail "exit status $status"
    grep -q "Configuration file \"$work/Engine.ini\", line 1" "$work/out.txt" || fail "no line names the malformed file"
    grep -q "^Ran 4 frames" "$work/out.txt" || fail "the built-in engine did not run"
    ;;
  base-engine)
    printf '[Launch]\nEngineClass=/Script/Engine.EngineObject\n' >"$work/Engine.ini"
    for limit in -FrameLimit=3 -TimeLimit=0.5; do
      timeout 60 "$program" "-ConfigDir=$work" "$limit" >"$work/out.txt" 2>"$work/err.txt"
      status=$?
      [ $status -eq 0 ] || fail "$limit: exit status $status (124: the run did not end)"
    done
    ;;
  long-command-line)
    timeout 60 "$program" "-Note=$(head -c 40000 /dev/zero | tr '\0' x)" >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 3 ] || fail "exit status $status"
    grep -q "the longest the program takes is 32767" "$work/err.txt" || fail "the error does not name the limit"
    ;;
  *)
    echo "unknown case $case_name"; exit 2 ;;
esac
echo "ok: $case_name"
