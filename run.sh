#!/usr/bin/env bash
# Sets up, builds (Release) and starts the player: ./run.sh [song.mid ...]
set -euo pipefail
# Song paths as the user typed them, made absolute before we move to the project folder.
args=()
for a in "$@"; do
  if [ -e "$a" ]; then args+=("$(realpath -- "$a")"); else args+=("$a"); fi
done
cd "$(dirname "$0")"
# A first start (no settings yet) with nothing to play is offered the player's own demo song.
config="${XDG_CONFIG_HOME:-$HOME/.config}/orvanel/registry.txt"
if [ ${#args[@]} -eq 0 ] && [ ! -e "$config" ] && [ ! -e build/player/bin/Orvanel.ini ]; then
  args=("$PWD/data/demo.mid")
fi
scripts/install-deps
cmake -S . -B build/player -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANEL_TESTS=OFF -DORVANEL_BENCH=OFF >/dev/null
cmake --build build/player --target Orvanel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Orvanel is a desktop program and found no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "Start it from a desktop session, or on a machine without one under a virtual display:"
  echo "  sudo apt-get install xvfb xauth && xvfb-run -a ./run.sh"
  exit 1
fi
exec build/player/bin/Orvanel "${args[@]}"
