#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, with clang) and runs each of them for
# a while on its seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the time of each target (default 900); targets run side by
# side, one per core (FUZZ_JOBS sets how many). Inputs that find new
# paths are kept in build-fuzz/corpus/TARGET and reused by the next run; the
# seeds in fuzz/corpus/TARGET are only read. A crash, a leak, a failed check
# or a hang stops its target, leaves the input in build-fuzz/artifacts/ and
# makes the script fail; the input is replayed with
#   build-fuzz/TARGET build-fuzz/artifacts/TARGET-crash-...
# One line of figures per target goes to build-fuzz/fuzz-summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-900}
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(wire_fuzz settings_fuzz cmdline_fuzz recordlist_fuzz dbase_fuzz transactions_fuzz)
fi

CXX_CLANG=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$CXX_CLANG" ]; then
  echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$CXX_CLANG" >/dev/null
cmake --build build-fuzz -j "$(nproc)"

mkdir -p build-fuzz/artifacts
SUMMARY=build-fuzz/fuzz-summary.txt
: >"$SUMMARY"

# One target, its figures in build-fuzz/TARGET.result.
run_target() {
  local target=$1
  local work=build-fuzz/corpus/$target
  local seeds=fuzz/corpus/$target
  mkdir -p "$work"
  local log=build-fuzz/$target.log
  echo "fuzz: $target for ${SECONDS_EACH}s"
  local status=0
  # -timeout: one input taking this long is a hang (simulated time makes
  # even the longest transfer take well under a second).
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=3072 \
    -max_len=8192 -len_control=20 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" "$work" "$seeds" >"$log" 2>&1 || status=$?
  local runs secs corpus result
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $status)"
    grep -E 'ERROR|FUZZ_CHECK|SUMMARY|Test unit written|^  \(' "$log" | head -20 >&2 || true
  fi
  echo "$target runs=${runs:-?} seconds=${secs:-?} corpus=$corpus result=$result" >"build-fuzz/$target.result"
}

# As many targets at a time as there are cores (FUZZ_JOBS), each on one:
# a target's time is its own whatever runs beside it.
JOBS=${FUZZ_JOBS:-$(nproc)}
for target in "${TARGETS[@]}"; do
  rm -f "build-fuzz/$target.result"
  while [ "$(jobs -pr | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=()
for target in "${TARGETS[@]}"; do
  line=$(cat "build-fuzz/$target.result" 2>/dev/null || echo "$target result=FAILED (no result)")
  echo "fuzz: $line"
  echo "$line" >>"$SUMMARY"
  case $line in *result=ok) ;; *) failed+=("$target") ;; esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (logs in build-fuzz/TARGET.log)" >&2
  exit 1
fi
