#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRIX_WERROR=ON
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300
# Steps that wait on no clock run beside another step where it saves time:
# their output goes to a log, shown when they fail.
background=()
# The throw-away wine prefix of the Windows tests, once made.
wine_prefix=""
# One clean-up, however the script ends: the steps still running beside it,
# and the wine prefix with its server.
cleanup() {
  for p in "${background[@]}"; do kill "$p" 2>/dev/null || true; done
  if [[ -n "$wine_prefix" ]]; then
    WINEPREFIX="$wine_prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$wine_prefix"
  fi
}
trap cleanup EXIT
finish() { # PID LOG WHAT
  if ! wait "$1"; then cat "$2"; echo "test: $3 failed" >&2; exit 1; fi
  cat "$2"
}

# The Debian package: built, lintian clean, installed, run and removed;
# beside it the Windows build, cross-built with mingw-w64.
# vendrix.exe's end-to-end test talks to the Linux build's collector-sim.
bash scripts/deb-test.sh build >build/deb-test.log 2>&1 &
deb_test=$!
background+=("$deb_test")
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_WERROR=ON -DVENDRIX_WITH_QT=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DVENDRIX_HOST_COLLECTOR_SIM="$PWD/build/bin/collector-sim"
cmake --build build-win -j "$JOBS"
finish "$deb_test" build/deb-test.log "the package test"

# The core, the programs and the whole suite once more under AddressSanitizer
# and UndefinedBehaviorSanitizer (Debug, without Qt: quick to build); built
# while the Windows tests run (they mostly wait on wine and the line), at a
# lower priority than those tests.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVENDRIX_WERROR=ON \
  -DVENDRIX_SANITIZE=ON -DVENDRIX_WITH_QT=OFF
nice -n 10 cmake --build build-asan -j "$JOBS" >build-asan/build.log 2>&1 &
asan_build=$!
background+=("$asan_build")

# The Windows tests under wine in a throw-away prefix.
wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/vendrix-wine.XXXXXX")
export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
# The sanitizer build's suite, alone on the machine; any finding fails its
# test. The benchmark's smoke run preloads its paced tcdrain ahead of the
# ASan runtime, which does not mind it.
finish "$asan_build" build-asan/build.log "the sanitizer build"
ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 300
# Every fuzz target for 45 seconds on its seeds (scripts/fuzz.sh runs longer).
bash scripts/fuzz.sh 45
# The real program against collector-sim with seeded faults: a short soak.
bash scripts/soak.sh 100
# --- end of hardening ---------------------------------------------------------
