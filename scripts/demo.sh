#!/usr/bin/env bash
# The main job, for real, against the simulated collector: a scripted receive
# through an IR dock, then a scripted send, each by the vendrix program on a
# pseudo-terminal mapped as COM1. Shows the files and logs they produce.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
# Its own build: the two programs, console only, without the tests (which
# need the packages of the test command), unoptimised: the quickest to
# build, and a transfer waits on the line, not on the processor.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE= -DVENDRIX_WITH_QT=OFF \
  -DVENDRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target vendrix collector-sim

bin=$PWD/build-demo/bin
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program reads maltor.ini from its own directory and chooses the
# direction by its own name: links to the binary put both in $work.
ln -s "$bin/vendrix" "$work/vendrix"
ln -s "$bin/vendrix" "$work/vendrix-send"

start_collector() {
  "$bin/collector-sim" --link "$work/collector" --sessions 1 --idle-timeout 30 "$@" \
    >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$work/collector" ] && return; sleep 0.05; done
  echo "demo: collector-sim did not start" >&2; exit 1
}
finish_collector() {
  wait "$sim_pid" || true
  sim_pid=""
  echo "--- collector: $(tail -n 1 "$work/sim.out" | cut -d' ' -f1-12)"
}

printf '[Hardware]\r\nCOM1=%s\r\nPr\xeadko\x9c\xe6=115200\r\n[Software]\r\nLog=log.txt\r\n' \
  "$work/collector" >"$work/maltor.ini"

echo "=== receive: vendrix dane.txt,1 (collector with 5 records, behind an IR dock at 9600)"
start_collector --generate 5 --length 24 --dock 9600
status=0
(cd "$work" && VENDRIX_HEADLESS=1 ./vendrix dane.txt,1) || status=$?
echo; echo "--- exit code: $status"
finish_collector
echo "--- dane.txt:"; cat "$work/dane.txt" | tr -d '\r'
echo "--- log.txt (Windows-1250):"; iconv -f CP1250 -t UTF-8 "$work/log.txt" | tr -d '\r'

echo
echo "=== send: vendrix-send baza.txt,1 (the records just received, no dock)"
cp "$work/dane.txt" "$work/baza.txt"
start_collector --store "$work/stored.txt"
status=0
(cd "$work" && VENDRIX_HEADLESS=1 ./vendrix-send baza.txt,1) || status=$?
echo; echo "--- exit code: $status"
finish_collector
echo "--- the collector stored:"; tr -d '\r' <"$work/stored.txt"
echo "--- log.txt:"; iconv -f CP1250 -t UTF-8 "$work/log.txt" | tr -d '\r'
cmp -s "$work/baza.txt" "$work/stored.txt" && echo "=== demo: the collector holds exactly the base file"
