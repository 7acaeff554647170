#!/bin/sh
# Runs a Windows program under wine for CTest: wine-run.sh PROGRAM [ARGS...]
# The program's output goes through a file, not straight to CTest's pipe:
# the helper processes that wine starts on the way (the desktop, services)
# inherit the program's streams and would hold the pipe open, and CTest
# would wait for them long after the program ended.
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
wine "$@" </dev/null >"$out" 2>&1
code=$?
cat "$out"
exit $code
