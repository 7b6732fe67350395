#!/usr/bin/env bash
# The real player's life cycle under a virtual display and a session bus of its own, on the sound
# libraries built beside it and the no-sound device: lifecycle.sh <Orvanel program> <song>
# - playerctl drives it over MPRIS and reads its state back;
# - started with "/tray" under trayer (a tray host) it shows only its icon, and a click on the icon
#   brings the window;
# - SIGTERM ends it with its settings stored.
# Exits 77 (skipped) where a tool is missing.
set -uo pipefail
program=$1 song=$2
for tool in Xvfb xwininfo xdotool dbus-daemon playerctl trayer; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
player= xvfb= tray= bus=
trap 'kill $player $tray $xvfb $bus 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
  read -r address
  read -r pid
  echo "export DBUS_SESSION_BUS_ADDRESS='$address'; bus=$pid"
})"

# Waits up to 20 s for a command's output to be the expected text: wait_for <text> <command...>
wait_for() {
  local want=$1 got=
  shift
  for _ in $(seq 200); do
    got=$("$@" 2>/dev/null)
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  echo "'$*' said '$got', not '$want'" >&2
  return 1
}
visible_main() { xdotool search --onlyvisible --name "^Orvanel " 2>/dev/null | head -1; }

program=$(private_program "$program")
cp "$song" "$scratch/song.mid"

# MPRIS: the running player, driven and read back.
start_player "$program" "$scratch/song.mid" /play
wait_window "$main_window" >/dev/null || exit 1
ctl() { playerctl --player=orvanel "$@"; }
wait_for Playing ctl status || { cat "$scratch/log"; exit 1; }
ctl play-pause
wait_for Paused ctl status || exit 1
ctl play-pause
wait_for Playing ctl status || exit 1
ctl stop
wait_for Stopped ctl status || exit 1
echo "playerctl: playing, paused, playing, stopped"

# SIGTERM: the settings are stored on the way out (the private ini file held one key).
kill -TERM $player
wait $player
status=$?
player=
[ $status -eq 0 ] || { cat "$scratch/log"; echo "SIGTERM: exit status $status"; exit 1; }
grep -q '^GlobalMMkeys=' "$scratch/program/Orvanel.ini" || { echo "SIGTERM: the settings were not stored"; exit 1; }
echo "SIGTERM: ended with status 0, settings stored"

# The tray: a host, the player in it, a click on its icon.
trayer --edge top --align left --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
tray=$!
for _ in $(seq 200); do
  [ -n "$(xdotool search --onlyvisible --class trayer 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$(xdotool search --onlyvisible --class trayer 2>/dev/null)" ] || { echo "trayer did not start"; exit 1; }
start_player "$program" /traysilent
# The icon lands in the host: the host grows from nothing to the icon's width.
for _ in $(seq 200); do
  panel=$(xdotool search --onlyvisible --class trayer 2>/dev/null | head -1)
  [ -n "$panel" ] && width=$(xdotool getwindowgeometry "$panel" | awk -F'[ x]' '/Geometry/ {print $4}') &&
    [ "${width:-0}" -ge 16 ] && break
  kill -0 $player 2>/dev/null || { cat "$scratch/log"; echo "the player ended"; exit 1; }
  sleep 0.1
done
[ "${width:-0}" -ge 16 ] || { echo "no icon in the tray host"; exit 1; }
[ -z "$(visible_main)" ] || { echo "the /tray start showed the window"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
for _ in $(seq 200); do
  [ -n "$(visible_main)" ] && break
  sleep 0.1
done
[ -n "$(visible_main)" ] || { cat "$scratch/log"; echo "a click on the icon did not bring the window"; exit 1; }
echo "tray: only the icon at start, the window after a click on it"
