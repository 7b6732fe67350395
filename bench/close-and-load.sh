#!/usr/bin/env bash
# A close and a stop signal during a 4 MB companion SysEx send, and a 144 MB song's load behind a
# window that is pinged, on the Release player that run.sh builds (bench_close_and_load).
# usage: bench/close-and-load.sh [ROUNDS]   (CLOSE_AND_LOAD_PROGRAM=folder runs another build's player)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Builds what is missing (not timed): without a display run.sh stops before the player.
env -u DISPLAY -u WAYLAND_DISPLAY "$top/run.sh" >/dev/null || true
cmake --build "$top/build/release" --target bench_close_and_load >/dev/null
CLOSE_ROUNDS=${1:-5} exec "$top/build/release/bench/bench_close_and_load"
