#!/usr/bin/env bash
# Throughput, CPU and memory of vendrix against collector-sim on a
# pseudo-terminal. Builds both programs optimised (in build-bench, or
# $BENCH_BUILD_DIR), runs bench/bench.py, and with no options rewrites the
# tables in docs/benchmarks.md and the plot docs/benchmarks.png. Any option
# goes to bench.py instead (bench.py --help); then nothing in docs/ changes
# unless asked. Takes about fifteen minutes on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target vendrix collector-sim >/dev/null

if [ $# -eq 0 ]; then
  set -- --markdown docs/benchmarks.md --plot docs/benchmarks.png --json "$build/bench.json"
fi
exec python3 bench/bench.py --bin "$build/bin" "$@"
