#!/usr/bin/env bash
# Starts the player under a virtual display of its own, opens its main menu from the "Main Menu"
# button and the playlist's menu by a right click, and writes a picture of the screen with each:
#   menu-screenshot.sh <Orvanel program> <control_places program> <folder>
# Exits 77 (skipped) where Xvfb, xdotool or ImageMagick's import is missing.
set -uo pipefail
program=$1 places_program=$2 folder=$3
for tool in Xvfb xwininfo xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
# The player ends first: without its display it can take long to go.
trap 'end_process "${player:-}"; end_process "${xvfb:-}"; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb
read -r _ menu_x menu_y list_x list_y < <("$places_program" | grep '^menus ') || { echo "no control places"; exit 1; }
program=$(private_program "$program")
# The Escapes that close the menus must not reach the window, which they would close.
printf 'EsctoQuit=0\n' >>"$scratch/program/Orvanel.ini"
start_player "$program"
id=$(wait_window "$main_window") || exit 1
mkdir -p "$folder"
wait_painted "$id" "$folder/window.png" || exit 1
eval "$(xdotool getwindowgeometry --shell "$id")" # X, Y of the window

# Clicks at a point of the window, presses the keys given after the picture's name (to open a
# submenu), and takes the screen once it has changed and then holds still for a moment (the menus
# are open and painted): open_menu <button> <x> <y> <PNG> [key ...]
open_menu() {
  local button=$1 x=$2 y=$3 png=$4
  shift 4
  import -window root "$scratch/before.png" || exit 1
  xdotool mousemove $((X + x)) $((Y + y)) click "$button"
  [ $# -gt 0 ] && xdotool key --delay 100 "$@"
  local changed=
  for _ in $(seq 300); do
    sleep 0.2
    import -window root "$scratch/now.png" 2>/dev/null || continue
    if [ -n "$changed" ] && compare -metric AE "$png" "$scratch/now.png" null: >/dev/null 2>&1; then
      break
    fi
    if ! compare -metric AE "$scratch/before.png" "$scratch/now.png" null: >/dev/null 2>&1; then changed=1; fi
    [ -n "$changed" ] && mv "$scratch/now.png" "$png"
  done
  [ -n "$changed" ] || { cat "$scratch/log"; echo "no menu opened for $png"; exit 1; }
  xdotool key Escape Escape Escape
  # The next click must find the menus closed: a click while one is open only closes it.
  local previous=
  for _ in $(seq 300); do
    sleep 0.2
    import -window root "$scratch/now.png" 2>/dev/null || continue
    if ! compare -metric AE "$png" "$scratch/now.png" null: >/dev/null 2>&1; then
      [ -n "$previous" ] && compare -metric AE "$scratch/previous.png" "$scratch/now.png" null: >/dev/null 2>&1 && break
      previous=1
      mv "$scratch/now.png" "$scratch/previous.png"
    fi
  done
  echo "wrote $png"
}
open_menu 1 "$menu_x" "$menu_y" "$folder/main-menu.png"
# The main menu begins with the seven transport entries of the window's system menu.
transport="Down Down Down Down Down Down Down"
open_menu 1 "$menu_x" "$menu_y" "$folder/main-menu-instruments.png" $transport Down Right Down Right
open_menu 1 "$menu_x" "$menu_y" "$folder/main-menu-playlist.png" $transport Down Down Down Down Down Down Down Down Right
open_menu 1 "$menu_x" "$menu_y" "$folder/main-menu-compatibility.png" $transport Down Down Down Right
open_menu 1 "$menu_x" "$menu_y" "$folder/main-menu-storage.png" $transport Down Down Down Down Right
open_menu 1 "$menu_x" "$menu_y" "$folder/main-menu-priority.png" $transport Down Down Down Down Down Down Right
open_menu 3 "$list_x" "$list_y" "$folder/playlist-menu.png" Down Down Down Down Right
