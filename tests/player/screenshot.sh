#!/usr/bin/env bash
# Starts the player under a virtual display of its own and writes a picture of its main window:
#   screenshot.sh <Orvanel program> <PNG file> [song ...]
# Exits 77 (skipped) where Xvfb or ImageMagick's import is missing.
set -uo pipefail
program=$1 png=$2
shift 2
for tool in Xvfb xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'kill $player $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb
start_player "$program" "$@"
id=$(wait_window "$main_window") || exit 1
mkdir -p "$(dirname "$png")"
wait_painted "$id" "$png" || exit 1
echo "wrote $png"
