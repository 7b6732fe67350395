# Shared by the tests that start the real player under a virtual display of their own; sourced.
# Needs $scratch (a private folder the caller removes) and ends the display with the caller.

# A sanitizer build of a program these scripts start still stops at a memory fault, but does not
# look for leaks as it ends: the libraries behind the desktop (D-Bus) keep buffers to the end, and
# the program's own leaks are the unit tests' to find.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Starts Xvfb on a free display number (it tells the number on a descriptor) and exports DISPLAY
# once the display answers. Servers of parallel tests start one at a time (a lock beside the JACK
# tests' one), so that two never reach for the same display number at once.
start_xvfb() {
  local log
  log=$(mktemp)
  exec {fd}<> <(:)
  exec {lock}>/tmp/orvanel-xvfb-tests.lock
  flock -w 60 "$lock" || echo "start_xvfb: the lock was held for 60 s; starting without it" >&2
  # The server must not inherit the lock: it would hold it for its whole life. It must not reset
  # when its last client leaves: a program that connects while the display resets is dropped, and
  # the scripts' own xwininfo polls leave and come back many times while a program starts.
  # XVFB_SCREENS gives other screens, as Xvfb's own options ("-screen 0 1024x768x24 -screen 1 ...").
  # shellcheck disable=SC2086
  Xvfb -displayfd "$fd" -nolisten tcp -noreset ${XVFB_SCREENS:--screen 0 1024x768x24} >/dev/null 2>"$log" {lock}>&- &
  xvfb=$!
  read -r -t 20 -u "$fd" display || { echo "Xvfb did not start:"; cat "$log"; rm -f "$log"; exit 1; }
  exec {lock}>&- {fd}>&-
  export DISPLAY=":$display"
  # A loaded machine may take a while from the number to serving clients: a program started
  # earlier finds no display.
  for _ in $(seq 200); do
    xwininfo -root >/dev/null 2>&1 && { rm -f "$log"; return 0; }
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.1
  done
  echo "the display $DISPLAY did not answer within 20 s:"
  cat "$log"
  rm -f "$log"
  exit 1
}

# Ends a process the script started: SIGTERM, up to 10 s for it to go, then SIGKILL; never waits
# longer. Clients go before their display: one that loses its display while it ends may wait on
# it for good (fluxbox in XSync).
end_process() {
  local pid=${1:-}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# A program folder of its own in $scratch: the program, the sound libraries built beside it and
# settings that choose the no-sound device, so no sound card is needed. Prints the program's path.
private_program() {
  local bin
  bin=$(dirname "$1")
  mkdir -p "$scratch/program"
  cp "$1" "$bin"/libbass.so "$bin"/libbassmidi.so "$bin"/libbass_vst.so "$scratch/program/"
  printf '[Settings]\nBassOutPutDev=0\n' >"$scratch/program/Orvanel.ini"
  echo "$scratch/program/$(basename "$1")"
}

# Starts the player with private runtime and settings folders: start_player <program> [args...]
start_player() {
  mkdir -p -m 700 "$scratch/run" "$scratch/config"
  XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" "$@" >"$scratch/log" 2>&1 &
  player=$!
}

# The id of the first window whose name matches the awk pattern, waiting up to 90 s for it while
# the player runs (a sanitizer build among a whole test run can take long to start).
wait_window() {
  local pattern=$1 id=
  for _ in $(seq 900); do
    id=$(xwininfo -root -tree 2>/dev/null | awk -v p="$pattern" '$0 ~ p {print $1; exit}')
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 $player 2>/dev/null || { cat "$scratch/log" >&2; echo "the player ended before its window appeared" >&2; return 1; }
    sleep 0.1
  done
  echo "no window matching $pattern within 90 s" >&2
  return 1
}

# Mapped is not painted: takes pictures of the window into the PNG until one shows more than a blank.
wait_painted() {
  local id=$1 png=$2
  for _ in $(seq 600); do
    if import -window "$id" "$png" 2>/dev/null && [ "$(convert "$png" -format %k info: 2>/dev/null)" -gt 8 ]; then
      return 0
    fi
    sleep 0.1
  done
  echo "the window was not painted within 60 s" >&2
  return 1
}

# The caption names the version, or the song once one is loaded.
main_window='"Orvanel ([^"]*\\(64 bit\\)|- [^"]*)"'
# A message box of the player: captioned "Orvanel" alone, with the program's window class (Qt's
# hidden leader window bears the name too, without a class).
message_box='"Orvanel": [(]"'
