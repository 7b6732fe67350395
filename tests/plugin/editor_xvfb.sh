#!/usr/bin/env bash
# Runs the editor test program on a virtual display of its own, on Qt's X11 platform.
set -uo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
source "$(dirname "$0")/../player/xvfb.sh"
start_xvfb
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
LSAN_OPTIONS="suppressions=$(dirname "$0")/editor_xvfb.supp:${LSAN_OPTIONS:-}" QT_QPA_PLATFORM=xcb "$@"
