#!/usr/bin/env bash
# The whole start-up of the real player under a virtual display, on the sound libraries built
# beside it and the no-sound device: startup.sh <Orvanel program>
# The window comes up painted and says nothing; without the libraries beside it, it says so in a
# box. Exits 77 (skipped) where Xvfb or ImageMagick is missing.
set -uo pipefail
program=$1
for tool in Xvfb xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
player= xvfb=
# The player ends first: without its display it can take long to go.
trap 'end_process "${player:-}"; end_process "${xvfb:-}"; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb

start_player "$(private_program "$program")"
id=$(wait_window "$main_window") || exit 1
# The start-up boxes open as soon as the window is up, before it is first painted.
wait_painted "$id" "$scratch/window.png" || exit 1
if xwininfo -root -tree | grep -q "$message_box"; then
  cat "$scratch/log"
  echo "the player said something at start-up on the built sound libraries"
  exit 1
fi
kill -0 $player 2>/dev/null || { cat "$scratch/log"; echo "the player ended"; exit 1; }
kill $player
wait $player 2>/dev/null

# A settings file too large to read: said in a box, never an abort, and kept as it is.
ini="$scratch/program/Orvanel.ini"
truncate -s 17M "$ini"
before=$(md5sum <"$ini")
start_player "$scratch/program/Orvanel"
wait_window "$main_window" >/dev/null || { cat "$scratch/log"; exit 1; }
wait_window "$message_box" >/dev/null || { cat "$scratch/log"; echo "no box about the settings file"; exit 1; }
kill -0 $player 2>/dev/null || { cat "$scratch/log"; echo "the player ended on a large settings file"; exit 1; }
# The box is modal; the player may take a while to go from under it.
kill $player
for _ in $(seq 100); do kill -0 $player 2>/dev/null || break; sleep 0.1; done
kill -9 $player 2>/dev/null
wait $player 2>/dev/null
[ "$(md5sum <"$ini")" = "$before" ] || { echo "the large settings file was written over"; exit 1; }
printf '[Settings]\nBassOutPutDev=0\n' >"$ini"

# Without the libraries the player comes up on the MIDI ports and says why.
rm "$scratch/program"/lib*.so
start_player "$scratch/program/Orvanel"
wait_window "$main_window" >/dev/null || exit 1
wait_window "$message_box" >/dev/null || { echo "no box about the missing sound libraries"; exit 1; }
echo "start-up on the sound libraries: window up, nothing said; a large settings file and no libraries: a box"
