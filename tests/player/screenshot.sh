#!/usr/bin/env bash
# Starts the player under a virtual display of its own and writes a picture of its main window:
#   screenshot.sh <Orvanel program> <PNG file> [song ...]
# With songs given (they play from the command line) the picture waits until the time display
# has left 0, so that it shows the song playing.
# Exits 77 (skipped) where Xvfb or ImageMagick's import is missing.
set -uo pipefail
program=$1 png=$2
shift 2
for tool in Xvfb xwininfo import convert compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'kill $player $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
# Xvfb picks a free display number and tells it on the descriptor.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 -u "$fd" display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
mkdir -m 700 "$scratch/run" "$scratch/config"
XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" "$program" "$@" >"$scratch/log" 2>&1 &
player=$!
# The window appears once start-up is done; then give it a frame to paint.
for _ in $(seq 200); do
  # The caption names the version, or the song once one is loaded.
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Orvanel ([^"]*\(64 bit\)|- [^"]*)"/ {print $1; exit}')
  [ -n "$id" ] && break
  kill -0 $player 2>/dev/null || { cat "$scratch/log"; echo "the player ended before its window appeared"; exit 1; }
  sleep 0.1
done
[ -n "$id" ] || { echo "no player window within 20 s"; exit 1; }
mkdir -p "$(dirname "$png")"
# Mapped is not painted: take pictures until one shows more than a blank.
painted=
for _ in $(seq 100); do
  if import -window "$id" "$png" 2>/dev/null && [ "$(convert "$png" -format %k info: 2>/dev/null)" -gt 8 ]; then
    painted=1
    break
  fi
  sleep 0.1
done
[ -n "$painted" ] || { echo "the window was not painted within 10 s"; exit 1; }
if [ $# -gt 0 ]; then
  # Playing: two pictures a moment apart differ (time display, piano), and the later one stays.
  moving=
  for _ in $(seq 100); do
    sleep 0.2
    import -window "$id" "$scratch/next.png" 2>/dev/null || continue
    if ! compare -metric AE "$png" "$scratch/next.png" null: >/dev/null 2>&1; then
      mv "$scratch/next.png" "$png"
      moving=1
      break
    fi
  done
  [ -n "$moving" ] || { cat "$scratch/log"; echo "the window did not change while the song plays"; exit 1; }
fi
echo "wrote $png"
