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
if [ ${#args[@]} -eq 0 ] && [ ! -e "$config" ] && [ ! -e build/release/bin/Orvanel.ini ]; then
  args=("$PWD/data/demo.mid")
fi
scripts/install-deps
# The Release tree the test command builds too (with the benchmarks), configured once: later builds
# re-run cmake themselves when a CMakeLists changes.
tree=build/release
if [ ! -f $tree/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B $tree -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANEL_TESTS=OFF -DORVANEL_BENCH=ON \
    -DORVANEL_WERROR=ON >/dev/null
fi
jobs=$(nproc)
if [ ! -x $tree/bin/Orvanel ]; then
  # A first start without the compiler cache's help took 4 to 6 minutes on two cores that no other
  # build used: about 9 minutes of one core (cores shared with other builds take longer).
  echo "Building the player (about $(( (9 + jobs - 1) / jobs )) minutes on this machine)..."
fi
cmake --build $tree --target Orvanel -j "$jobs"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Orvanel is a desktop program and found no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "Start it from a desktop session, or on a machine without one under a virtual display:"
  echo "  sudo apt-get install xvfb xauth && xvfb-run -a ./run.sh"
  exit 1
fi
exec $tree/bin/Orvanel "${args[@]}"
