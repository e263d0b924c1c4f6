#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application headless on its
# built-in default configuration; extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/launch/realtime_app "$@"
