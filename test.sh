#!/usr/bin/env bash
# The test command: installs what is missing, builds the tests (ASan + UBSan), the benchmarks
# (Release, built only) and the fuzz targets (clang), runs the fuzz smoke runs and every test,
# and ends with the skipped tests, their reasons and one closing count.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
fail=0

scripts/install-deps || exit 1

step() { echo "== $*"; }

step "layers (no include crosses a layer)"
scripts/check-layers || fail=1

step "benchmarks (Release, build only)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANEL_TESTS=OFF -DORVANEL_BENCH=ON >/dev/null &&
  cmake --build build/release --target benchmarks -j "$jobs" || fail=1

step "fuzz targets (clang, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANEL_FUZZ=ON >/dev/null &&
  cmake --build build/fuzz --target fuzzers -j "$jobs" &&
  scripts/run-fuzz build/fuzz "${FUZZ_SECONDS:-20}" || fail=1

step "tests (ASan + UBSan)"
if cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANEL_SANITIZE=ON -DORVANEL_BENCH=OFF >/dev/null &&
   cmake --build build/test -j "$jobs"; then
  rm -f build/test/junit.xml
  ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300 --output-junit junit.xml || fail=1
  # Skipped tests and their reasons, then the closing count: a skipped real-peer test is seen.
  [ -f build/test/junit.xml ] && scripts/test-summary build/test/junit.xml
else
  fail=1
fi
exit $fail
