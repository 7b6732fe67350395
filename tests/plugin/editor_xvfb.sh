#!/usr/bin/env bash
# Runs the editor test program on a virtual display of its own, on Qt's X11 platform; under the
# window manager ORVANEL_TEST_WM names, when it does.
set -uo pipefail
command -v Xvfb >/dev/null && command -v xwininfo >/dev/null || { echo "Xvfb or xwininfo is not installed"; exit 77; }
wm=${ORVANEL_TEST_WM:-}
if [ -n "$wm" ]; then
  command -v "$wm" >/dev/null && command -v xprop >/dev/null || { echo "$wm or xprop is not installed"; exit 77; }
fi
source "$(dirname "$0")/../player/xvfb.sh"
start_xvfb
scratch=$(mktemp -d)
trap 'end_process "${wm_pid:-}"; end_process "$xvfb"; rm -rf "$scratch"' EXIT
if [ -n "$wm" ]; then
  # A home of its own: the window manager writes its settings there. No wallpaper: fluxbox would
  # say in a window over ours that it cannot set one.
  mkdir -p "$scratch/.fluxbox"
  echo "background: none" >"$scratch/.fluxbox/overlay"
  HOME=$scratch "$wm" >/dev/null 2>&1 &
  wm_pid=$!
  # It manages the screen once it names itself on the root window.
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 $wm_pid 2>/dev/null || { echo "$wm ended"; exit 1; }
    sleep 0.1
  done
fi
LSAN_OPTIONS="suppressions=$(dirname "$0")/editor_xvfb.supp:${LSAN_OPTIONS:-}" QT_QPA_PLATFORM=xcb "$@"
