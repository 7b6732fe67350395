#!/usr/bin/env bash
# Start to first sound of the player against fluidsynth's, side by side (bench_first_sound), in the
# Release tree that run.sh builds. Runs on cores 2-7 unless CORES says otherwise.
# usage: bench/first-sound.sh [ROUNDS]   (FIRST_SOUND_PROGRAM=folder times another build's player)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Builds what is missing (not timed): without a display run.sh stops before the player.
env -u DISPLAY -u WAYLAND_DISPLAY "$top/run.sh" >/dev/null || true
cmake --build "$top/build/release" --target bench_first_sound >/dev/null
FIRST_SOUND_ROUNDS=${1:-7} exec taskset -c "${CORES:-2-7}" "$top/build/release/bench/bench_first_sound"
