#!/usr/bin/env bash
# The Debian package of a Linux build: made with CPack and checked with
# lintian; then, as root on a machine where vendrix is not installed, it is
# installed with dpkg, run (--version, --ports, a scripted receive from
# collector-sim on the port mapped in /etc/vendrix/maltor.ini), removed
# (nothing left but the configuration file) and purged.
#
#   scripts/deb-test.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
version=$(sed -n 's/^project(vendrix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/vendrix_${version}_amd64.deb"

fail() { echo "deb-test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $deb"
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "deb-test: $(basename "$deb") built, lintian clean"

if [ "$(id -u)" -ne 0 ]; then
  echo "deb-test: not root: the install test is skipped"
  exit 0
fi
# Helpers of one machine run this at the same time: one install at a time.
exec 9>/run/lock/vendrix-deb-test.lock
flock -w 600 9 || fail "another install test holds the lock"
if dpkg-query -W -f='${Status}' vendrix 2>/dev/null | grep -q -v 'not-installed'; then
  echo "deb-test: vendrix is installed on this machine: the install test is skipped"
  exit 0
fi
[ ! -e /etc/vendrix ] || { echo "deb-test: /etc/vendrix exists: the install test is skipped"; exit 0; }

work=$(mktemp -d)
sim=""
installed=""
cleanup() {
  [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
  [ -z "$installed" ] || dpkg -P vendrix >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

installed=1
dpkg -i "$deb" >/dev/null
[ "$(vendrix --version)" = "vendrix $version" ] || fail "vendrix --version: $(vendrix --version)"

# The collector on COM3, mapped in the system's settings; no user settings.
collector-sim --link "$work/ttyCOLLECTOR" --dock 9600 --generate 25 --sessions 1 \
  --idle-timeout 60 >"$work/sim.out" &
sim=$!
for _ in $(seq 100); do [ -e "$work/ttyCOLLECTOR" ] && break; sleep 0.05; done
sed -i "s|^\[Hardware\]\$|[Hardware]\nCOM3=$work/ttyCOLLECTOR|" /etc/vendrix/maltor.ini
export XDG_CONFIG_HOME="$work/config" VENDRIX_HEADLESS=1
vendrix --ports >"$work/ports.txt"
grep -q "^Settings: /etc/vendrix/maltor.ini\$" "$work/ports.txt" &&
  grep -q "^$work/ttyCOLLECTOR: COM3 (set in the settings)\$" "$work/ports.txt" ||
  fail "vendrix --ports: $(cat "$work/ports.txt")"
(cd "$work" && vendrix dane.txt,3 >console.txt) || fail "receive failed: $(cat "$work/console.txt")"
wait "$sim" || true
sim=""
[ "$(wc -l <"$work/dane.txt")" -eq 25 ] || fail "receive: $(wc -l <"$work/dane.txt") records in dane.txt"
grep -q "records_delivered=25" "$work/sim.out" || fail "collector: $(cat "$work/sim.out")"

# Removed, the package leaves its configuration file, as changed, and
# nothing else.
files=$(dpkg -L vendrix)
dpkg -r vendrix >/dev/null
[ "$(dpkg-query -W -f='${Status}' vendrix)" = "deinstall ok config-files" ] ||
  fail "after dpkg -r: $(dpkg-query -W -f='${Status}' vendrix)"
while IFS= read -r f; do
  [ "$f" = /etc/vendrix/maltor.ini ] && continue
  if [ -L "$f" ] || [ -f "$f" ]; then fail "after dpkg -r: $f is still there"; fi
done <<<"$files"
grep -q "^COM3=$work/ttyCOLLECTOR\$" /etc/vendrix/maltor.ini || fail "after dpkg -r: the settings are not kept"
dpkg -P vendrix >/dev/null
installed=""
[ ! -e /etc/vendrix ] || fail "after dpkg -P: /etc/vendrix is still there"
echo "deb-test: installed, ran a receive, removed and purged"
