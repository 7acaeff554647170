#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRIX_WERROR=ON
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300
# The Debian package: built, lintian clean, installed, run and removed.
bash scripts/deb-test.sh build

# The Windows build: cross-built with mingw-w64, its tests run under wine in
# a throw-away prefix.
# vendrix.exe's end-to-end test talks to the Linux build's collector-sim.
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_WERROR=ON -DVENDRIX_WITH_QT=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DVENDRIX_HOST_COLLECTOR_SIM="$PWD/build/bin/collector-sim"
cmake --build build-win -j "$JOBS"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vendrix-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# wine's server and services keep the streams they start with, and CTest
# waits for a test's output to close: start them here on none of ours, and
# keep the server up for the whole run. vendrix.exe shows its window on a
# display: one virtual display for the whole run, which wine's desktop
# process keeps from its start.
export JOBS
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >/dev/null 2>&1
  ctest --test-dir build-win --output-on-failure -j "$JOBS" --timeout 300
  code=$?
  # The desktop process lives on this display: end it with the display.
  wineserver -k >/dev/null 2>&1
  exit $code'

# --- Hardening: sanitizers, fuzzing, soak ------------------------------------
# The core, the programs and the whole suite once more under AddressSanitizer
# and UndefinedBehaviorSanitizer (Debug, without Qt: quick to build); any
# finding fails its test. The benchmark's smoke run preloads its paced
# tcdrain ahead of the ASan runtime, which does not mind it.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVENDRIX_WERROR=ON \
  -DVENDRIX_SANITIZE=ON -DVENDRIX_WITH_QT=OFF
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 300
# Every fuzz target for 45 seconds on its seeds (scripts/fuzz.sh runs longer).
bash scripts/fuzz.sh 45
# The real program against collector-sim with seeded faults: a short soak.
bash scripts/soak.sh 100
# --- end of hardening ---------------------------------------------------------
