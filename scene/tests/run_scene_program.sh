#!/usr/bin/env bash
# Runs the program with the scene's configuration as a user would: run_scene_program.sh <program>.
# The configuration names the scene's engine class and the platform service
# as the default online service; the render thread is on. The run must stop
# by itself after the scene's 300 frames, exit 0, print the scene's summary
# with no step failed and no warning or error, and write nothing to the
# error stream.
set -uo pipefail
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work"   # the instance mutex of this check alone
fail() { echo "FAIL: $*"; for f in "$work"/*.txt; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

printf '[Launch]\nEngineClass=/Script/SceneTesting.SceneEngine\n[OnlineBaseLayer]\nServiceModules=(Platform, OnlinePlatformModule)\n' \
  >"$work/Engine.ini"
timeout 60 "$program" "-ConfigDir=$work" -RenderThread >"$work/out.txt" 2>"$work/err.txt"
status=$?
[ $status -eq 0 ] || fail "exit status $status"
grep -Eq "^Scene ran 300 frames in [0-9.]+ s \([0-9.]+ frames per second\): [1-9][0-9]* checks, 0 steps failed, 0 unchecked$" \
  "$work/out.txt" || fail "no summary of 300 frames with every step checked and held"
! grep -Eq "^(Warning|Error|Fatal)" "$work/out.txt" || fail "the scene's run printed a warning or an error"
[ ! -s "$work/err.txt" ] || fail "the scene's run wrote to the error stream"
grep "^Scene ran" "$work/out.txt"
echo "ok: scene program"
