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
. "$(dirname "$0")/xvfb.sh"
start_xvfb
start_player "$(private_program "$program")" "$@"
id=$(wait_window "$main_window") || exit 1
mkdir -p "$(dirname "$png")"
wait_painted "$id" "$png" || exit 1
if xwininfo -root -tree | grep -q "$message_box"; then
  cat "$scratch/log"
  echo "a message box covers the window"
  exit 1
fi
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
