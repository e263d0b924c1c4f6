#!/usr/bin/env bash
# Runs the built program as a user would: check <program> <case>.
#   defaults       no arguments: exits 0 by itself with the start-up line and
#                  the final line
#   two-instances  a second process started while the first runs is not the
#                  first instance; both exit 0
#   bad-engine     a configuration naming a missing engine class: a fatal
#                  error naming the class, a non-zero exit, no core dump
#                  (shown once when both streams go to one file)
#   bad-config     a malformed configuration file: a warning per bad line,
#                  the built-in values, exit 0
#   bad-limits     a frame limit that is a fraction: a warning naming the
#                  switch and its value, the built-in limit, exit 0
# The cases of the assembled program take the program census (and the
# declarations' census) after the case name:
#   modules        every module the census finds registered is started after
#                  start-up and shut down at exit, in a clean run
#   steady-frames  the census's own start-up with every module: steady frames
#                  allocate nothing
#   failing-module a module whose creation fails is reported and the others
#                  still start
#   gpu-emitter    the census's own start-up with a GPU-simulated emitter:
#                  every frame dispatches its tick record, nothing is dropped
#                  or left queued
#   declaration-share  both censuses agree on what the declarations left in
#                  the registries
#   unknown-modules  unknown module names on the command line and in the
#                  configuration are warnings naming them; start-up goes on,
#                  and a module asked for twice starts once
#   program-libraries  no library outside the program's list holds a start-up
#                  initializer (the libraries follow the case name)
#   base-engine    the engine base class configured: -FrameLimit and
#                  -TimeLimit still end the run, exit 0
#   long-command-line  a command line longer than the program takes: an error
#                  line naming the limit, exit status 255 (start-up's -1)
set -uo pipefail
program="$1"
case_name="$2"
shift 2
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
    ! grep -Eq "^(Warning|Error|Fatal)" "$work/out.txt" || fail "the default run printed a warning or an error"
    [ ! -s "$work/err.txt" ] || fail "the default run wrote to the error stream"
    ;;
  modules)
    census="$1"
    "$census" --modules >"$work/registered.txt" || fail "the census could not list the modules"
    [ -s "$work/registered.txt" ] || fail "the census found no module"
    "$census" --counts >"$work/counts.txt" || fail "the census could not count the registrations"
    for kind in modules classes settings "console commands" names; do
      grep -Eq "^$kind [1-9][0-9]*$" "$work/counts.txt" || fail "the program registered no $kind"
    done
    timeout 60 "$program" -FrameLimit=1 -Console -VerboseLog >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 0 ] || fail "exit status $status"
    sed 's/^\[[^]]*\]//' "$work/out.txt" >"$work/lines.txt"
    ! grep -Eq "^(Warning|Error|Fatal)" "$work/lines.txt" || fail "a run with every module printed a warning or an error"
    missing=0
    while IFS= read -r name; do
      grep -Fxq "Started module $name" "$work/lines.txt" || { echo "not started: $name"; missing=1; }
      grep -Fxq "Shut down module $name" "$work/lines.txt" || { echo "not shut down: $name"; missing=1; }
    done <"$work/registered.txt"
    [ $missing -eq 0 ] || fail "a registered module did not start or shut down"
    echo "$(wc -l <"$work/registered.txt") modules started and shut down"
    ;;
  steady-frames)
    XDG_RUNTIME_DIR="$work" timeout 60 "$1" --frames >"$work/out.txt" 2>&1 || fail "the census's frames failed"
    cat "$work/out.txt"
    ;;
  gpu-emitter)
    XDG_RUNTIME_DIR="$work" timeout 60 "$1" --gpu-emitter >"$work/out.txt" 2>&1 || fail "the GPU emitter's frames failed"
    cat "$work/out.txt"
    ;;
  failing-module)
    timeout 60 "$1" --failing >"$work/out.txt" 2>&1 || fail "a failing module stopped the others or went unreported"
    grep -q "CensusModuleThatFailsToStart" "$work/out.txt" || fail "no line names the failing module"
    ;;
  declaration-share)
    "$1" --share >"$work/program.txt" || fail "the program census failed"
    "$2" --share >"$work/declarations.txt" || fail "the declarations' census failed"
    grep -q "^module declared [1-9]" "$work/declarations.txt" || fail "the declarations' census counted no module"
    diff "$work/declarations.txt" "$work/program.txt" >"$work/difference.txt" \
      || fail "the censuses disagree on the declarations' share"
    ;;
  unknown-modules)
    printf '[Modules]\nLoad=NoSuchModuleInTheConfiguration\nLoad=Sprites, Sprites\n' >"$work/Engine.ini"
    timeout 60 "$program" "-ConfigDir=$work" -Modules=NoSuchModuleOnTheCommandLine,Sprites -FrameLimit=1 \
      -Console -VerboseLog >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 0 ] || fail "exit status $status"
    sed 's/^\[[^]]*\]//' "$work/out.txt" >"$work/lines.txt"
    grep -q "^Warning: The configuration asks for module \"NoSuchModuleInTheConfiguration\"" "$work/lines.txt" \
      || fail "no warning names the configuration's unknown module"
    grep -q "^Warning: The command line asks for module \"NoSuchModuleOnTheCommandLine\"" "$work/lines.txt" \
      || fail "no warning names the command line's unknown module"
    [ "$(grep -c "^Started module Sprites$" "$work/lines.txt")" -eq 1 ] || fail "Sprites did not start exactly once"
    grep -Eq "^Ran [0-9]+ frames" "$work/lines.txt" || fail "start-up did not go on"
    ;;
  program-libraries)
    [ -n "$(command -v nm)" ] || fail "nm is missing"
    for library in "$@"; do
      # The symbols are read whole first: grep -q leaving a pipe early would
      # end nm with SIGPIPE, which pipefail turns into a miss.
      symbols=$(nm "$library" 2>/dev/null)
      if grep -q "_GLOBAL__sub_I_" <<<"$symbols"; then
        fail "$library has start-up initializers but is not in launch/program_libraries.cmake"
      fi
      echo "no start-up work: $library"
    done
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
    # Both streams into one file, as on a terminal: the report shows once.
    timeout 60 "$program" "-ConfigDir=$work" >"$work/both.txt" 2>&1
    reports=$(grep -c "Fatal error: .*/Script/Nowhere.MissingEngine" "$work/both.txt")
    [ "$reports" -eq 1 ] || fail "the fatal report was shown $reports times"
    ;;
  bad-limits)
    # A fraction of a frame is refused with a warning; the built-in limit holds.
    timeout 60 "$program" -FrameLimit=0.5 >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 0 ] || fail "exit status $status (124: the run did not end)"
    grep -q "^Warning: Ignoring -FrameLimit=0.5: not a whole number of frames" "$work/out.txt" \
      || fail "no warning names the switch and its value"
    grep -q "^Ran 602 frames" "$work/out.txt" || fail "the built-in frame limit did not hold"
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
    [ $status -eq 255 ] || fail "exit status $status"
    grep -q "^Error: .*the longest the program takes is 32767" "$work/out.txt" || fail "the error does not name the limit"
    ;;
  *)
    echo "unknown case $case_name"; exit 2 ;;
esac
echo "ok: $case_name"
