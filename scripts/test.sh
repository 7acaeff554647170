#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRIX_WERROR=ON
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300

# --- Hardening: sanitizers, fuzzing, soak ------------------------------------
# The core, the programs and the whole suite once more under AddressSanitizer
# and UndefinedBehaviorSanitizer (Debug, without Qt: quick to build); any
# finding fails its test.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVENDRIX_WERROR=ON \
  -DVENDRIX_SANITIZE=ON -DVENDRIX_WITH_QT=OFF
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 300
# Every fuzz target for 45 seconds on its seeds (scripts/fuzz.sh runs longer).
bash scripts/fuzz.sh 45
# The real program against collector-sim with seeded faults: a short soak.
bash scripts/soak.sh 100
# --- end of hardening ---------------------------------------------------------
