#!/usr/bin/env bash
# Times ./run.sh as a user meets it, with the player already built: the command to the player's
# window mapped, and a hand-off (./run.sh song.mid beside the running player) to the command's end
# and to the window's caption naming the song. Runs on a virtual display of its own, with settings
# and a runtime folder of its own that choose the no-sound device.
# usage: bench/run-start.sh [ROUNDS]
set -euo pipefail
rounds=${1:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "run-start: $tool is not installed"; exit 1; }
done
scratch=$(mktemp -d)
xvfb= player=
trap 'kill $player $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM # an interrupted run still stops what it started
# Builds what is missing (not timed): without a display run.sh stops before the player.
env -u DISPLAY -u WAYLAND_DISPLAY "$top/run.sh" >/dev/null || true

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -nolisten tcp -noreset -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 -u "$fd" display
export DISPLAY=":$display"
until xwininfo -root >/dev/null 2>&1; do sleep 0.05; done

export XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/config
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/orvanel"
printf '[SOFTWARE\\quillmont\\Orvanel]\ndword "BassOutPutDev" = 0\n' >"$XDG_CONFIG_HOME/orvanel/registry.txt"
cp "$top/data/demo.mid" "$scratch/first.mid"
cp "$top/data/demo.mid" "$scratch/handed.mid"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
# Polls every 20 ms: finer than xdotool's own --sync, which looks twice a second.
wait_name() {
  until xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
    kill -0 "$player" 2>/dev/null || { echo "run-start: the player ended" >&2; exit 1; }
    sleep 0.02
  done
}

for round in $(seq "$rounds"); do
  t0=$(now)
  "$top/run.sh" "$scratch/first.mid" >"$scratch/log" 2>&1 &
  player=$!
  wait_name '^Orvanel '
  start=$(since "$t0")
  t0=$(now)
  "$top/run.sh" "$scratch/handed.mid" >/dev/null 2>&1
  handoff=$(since "$t0")
  wait_name 'handed'
  caption=$(since "$t0")
  echo "round $round: window mapped ${start} s; hand-off: command done ${handoff} s, caption names the song ${caption} s"
  kill -TERM "$player"
  wait "$player" 2>/dev/null || true
  player=
done
