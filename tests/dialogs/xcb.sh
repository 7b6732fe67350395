#!/usr/bin/env bash
# Runs a test program's tests that need X11 (the editor tests unless a filter is given) on a
# virtual display of their own with Qt's xcb platform: xcb.sh <program> [gtest filter]
set -u
command -v Xvfb >/dev/null && command -v xwininfo >/dev/null && command -v import >/dev/null || exit 77
scratch=$(mktemp -d)
trap 'kill "${xvfb:-}" 2>/dev/null; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/../player/xvfb.sh"
start_xvfb
QT_QPA_PLATFORM=xcb "$1" --gtest_filter="${2:-VstEditorsXcb.*}"
