#!/usr/bin/env bash
# The test command: installs what is missing, checks the layering and the format, builds (every
# warning an error) the tests (ASan + UBSan), the benchmarks and the player (Release, built only) and the fuzz
# targets (clang), runs the fuzz smoke runs, the threaded tests under ThreadSanitizer and
# every test, and ends with the skipped tests, their reasons and one closing count.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
failed=()
# The JACK tests of this command run one at a time, beside those of another clone's test command.
export ORVANEL_TEST_LOCK_DIR=$PWD/build
mkdir -p build
# The tests never meet the desktop this command may be run from: a test that needs a display or a
# session bus starts its own, and the plug-ins they load find none to connect to (and leak) on
# the user's. Their runtime folder is one of their own.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
XDG_RUNTIME_DIR=$(mktemp -d) || exit 1
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

scripts/install-deps || exit 1

# Each step ends with its time, and the closing lines list them all.
times=()
end_step() {
  [ -n "${current:-}" ] || return 0
  times+=("$(printf '%5d s  %s' $((SECONDS - started)) "$current")")
  echo "== $current: $((SECONDS - started)) s"
}
step() {
  end_step
  current=$*
  started=$SECONDS
  echo "== $current"
}
fail() { failed+=("$current"); }

step "layers (no include crosses a layer)"
scripts/check-layers || fail

step "format (clang-format)"
scripts/check-format || fail

step "benchmarks, the player and the plug-in (Release, clang, build only)"
# The player as ./run.sh builds it, every warning an error. Clang builds this tree and GCC the
# tests', so both compilers see all of the code.
CC=clang CXX=clang++ cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANEL_TESTS=OFF -DORVANEL_BENCH=ON -DORVANEL_WERROR=ON >/dev/null &&
  cmake --build build/release --target benchmarks Orvanel RoskelVsti -j "$jobs" || fail

step "fuzz targets (clang, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANEL_FUZZ=ON -DORVANEL_WERROR=ON >/dev/null &&
  cmake --build build/fuzz --target fuzzers -j "$jobs" &&
  scripts/run-fuzz build/fuzz "${FUZZ_SECONDS:-20}" || fail

step "threaded tests (ThreadSanitizer)"
# A tree of its own with only the threaded test programs and what they load; any report fails.
if cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANEL_TSAN=ON -DORVANEL_BENCH=OFF -DORVANEL_WERROR=ON >/dev/null &&
   cmake --build build/tsan --target threads_tests -j "$jobs"; then
  threads_failed=()
  for program in build/tsan/tests/*/tests_*_threads; do
    echo "-- ${program##*/}"
    QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" "$program" ||
      threads_failed+=("${program##*/}")
  done
  # The closing lines name the programs that failed, so a short log still shows where to look.
  [ ${#threads_failed[@]} = 0 ] || { current+=" in ${threads_failed[*]}"; fail; }
else
  fail
fi

step "tests (ASan + UBSan)"
if cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANEL_SANITIZE=ON -DORVANEL_BENCH=OFF -DORVANEL_WERROR=ON >/dev/null &&
   cmake --build build/test -j "$jobs"; then
  rm -f build/test/junit.xml
  # The slowest real-peer tests start first: CTest orders by the times of the tree's last run, or
  # of the times kept here for a new tree.
  costs=build/test/Testing/Temporary/CTestCostData.txt
  [ -f $costs ] || { mkdir -p "${costs%/*}" && cp tests/test-costs.txt $costs; }
  ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300 --output-junit junit.xml || fail
  # Skipped tests and their reasons, then the closing count: a skipped real-peer test is seen.
  [ -f build/test/junit.xml ] && scripts/test-summary build/test/junit.xml
else
  fail
fi
end_step
echo "== step times (${jobs} cores)"
printf '%s\n' "${times[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'test.sh: failed: %s\n' "${failed[@]}"
  exit 1
fi
