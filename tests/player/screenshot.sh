#!/usr/bin/env bash
# Starts the player under a virtual display of its own and writes a picture of its main window:
#   screenshot.sh [--docked] [--themes-off] <Orvanel program> <PNG file> [song ...]
# With songs given (they play from the command line) the picture waits until the time display
# has left 0, so that it shows the song playing. With --docked the channel view is open and the
# main window is dragged by its title until the channel view docks above it; the picture shows
# both. --themes-off starts with "Enable Themes" unchecked (the classic controls).
# Exits 77 (skipped) where Xvfb, xdotool or ImageMagick's import is missing.
set -uo pipefail
docked= themes=
while [ $# -gt 0 ]; do
  case $1 in
    --docked) docked=1 ;;
    --themes-off) themes=0 ;;
    *) break ;;
  esac
  shift
done
program=$1 png=$2
shift 2
for tool in Xvfb xwininfo xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
# The player ends first: without its display it can take long to go.
trap 'end_process "${player:-}"; end_process "${xvfb:-}"; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb
program=$(private_program "$program")
ini="$scratch/program/Orvanel.ini"
[ -n "$themes" ] && printf 'EnableThemes=%s\n' "$themes" >>"$ini"
[ -n "$docked" ] && printf 'Left=240\nTop=190\n[SpectForm]\nSpectFormVisible=1\n' >>"$ini"
start_player "$program" "$@"
id=$(wait_window "$main_window") || exit 1
mkdir -p "$(dirname "$png")"
wait_painted "$id" "$png" || exit 1

# X, Y, WIDTH and HEIGHT of a window.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }

if [ -n "$docked" ]; then
  spect=$(wait_window 'click to toggle mode\\)": [(]"') || exit 1
  geometry "$id"; main_x=$X main_y=$Y
  geometry "$spect"; spect_h=$HEIGHT
  # The channel view 6 pixels above the window and 40 to its left; a drag of the title by 4
  # pixels brings the window along and the channel view flush above it.
  xdotool windowmove "$spect" $((main_x - 40)) $((main_y - 6 - spect_h))
  xdotool mousemove $((main_x + 60)) $((main_y + 10)) mousedown 1 mousemove $((main_x + 62)) $((main_y + 12)) \
    mousemove $((main_x + 64)) $((main_y + 14)) mouseup 1
  flush=
  for _ in $(seq 100); do
    geometry "$id"; main_x=$X main_y=$Y main_w=$WIDTH main_h=$HEIGHT
    geometry "$spect"
    if [ $((Y + HEIGHT)) -eq "$main_y" ] && [ "$X" -eq $((main_x - 40)) ]; then flush=1; break; fi
    sleep 0.1
  done
  [ -n "$flush" ] || { cat "$scratch/log"; echo "the channel view did not dock above the window"; exit 1; }
  left=$((X < main_x ? X : main_x)) right=$((X + WIDTH > main_x + main_w ? X + WIDTH : main_x + main_w))
  # Each window as it shows, on a grey ground where they stand to each other (the screen's own
  # ground is as black as the channel view).
  # The moved window is painted again: taken once two pictures a moment apart agree (the
  # channel view's header counts the processor's load, so it never holds still).
  still=
  for _ in $(seq 50); do
    import -window "$id" "$scratch/main.png" || exit 1
    if [ -f "$scratch/before.png" ] && compare -metric AE "$scratch/before.png" "$scratch/main.png" null: >/dev/null 2>&1; then
      still=1
      break
    fi
    mv "$scratch/main.png" "$scratch/before.png"
    sleep 0.2
  done
  [ -n "$still" ] || { echo "the window did not hold still"; exit 1; }
  import -window "$spect" "$scratch/spect.png" || exit 1
  convert -size $((right - left))x$((main_y + main_h - Y)) xc:'#8a9099' \
    "$scratch/spect.png" -geometry +$((X - left))+0 -composite \
    "$scratch/main.png" -geometry +$((main_x - left))+$((main_y - Y)) -composite "$png" || exit 1
fi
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
