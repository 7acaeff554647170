#!/usr/bin/env bash
# The Debian package of a Linux build: made with CPack and checked with
# lintian and its control fields; then the packaged program runs from an
# unpacked copy (--version, --ports, a scripted receive from the packaged
# collector-sim, with the package's settings file as the user's), so the
# machine's packages are left alone.
#
# The real cycle (installed with dpkg, run on the port mapped in
# /etc/vendrix/maltor.ini, removed leaving only the configuration file,
# purged) runs only where it is asked for, with VENDRIX_DEB_INSTALL_TEST=1
# (CI's throw-away machine: .ci/run), as root, and never where a vendrix
# package is installed.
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

# Qt's own words follow the desktop's language only with its translations.
if dpkg-deb -f "$deb" Depends | grep -q libqt6widgets; then
  [ "$(dpkg-deb -f "$deb" Recommends)" = qt6-translations-l10n ] ||
    fail "Recommends: '$(dpkg-deb -f "$deb" Recommends)', not qt6-translations-l10n"
fi

# The collector on COM3 of the given settings file, which gets the mapping
# under [Hardware]; $work/ttyCOLLECTOR is its terminal.
start_collector() { # SIM SETTINGS
  "$1" --link "$work/ttyCOLLECTOR" --dock 9600 --generate 25 --sessions 1 \
    --idle-timeout 60 >"$work/sim.out" &
  sim=$!
  for _ in $(seq 100); do [ -e "$work/ttyCOLLECTOR" ] && break; sleep 0.05; done
  sed -i "s|^\[Hardware\]\$|[Hardware]\nCOM3=$work/ttyCOLLECTOR|" "$2"
}
# --ports names SETTINGS and the collector as COM3; a receive in $work
# stores all 25 records.
run_program() { # VENDRIX SETTINGS
  "$1" --ports >"$work/ports.txt"
  grep -q "^Settings: $2\$" "$work/ports.txt" &&
    grep -q "^$work/ttyCOLLECTOR: COM3 (set in the settings)\$" "$work/ports.txt" ||
    fail "vendrix --ports: $(cat "$work/ports.txt")"
  rm -f "$work/dane.txt"
  (cd "$work" && "$1" dane.txt,3 >console.txt) || fail "receive failed: $(cat "$work/console.txt")"
  wait "$sim" || true
  sim=""
  [ "$(wc -l <"$work/dane.txt")" -eq 25 ] || fail "receive: $(wc -l <"$work/dane.txt") records in dane.txt"
  grep -q "records_delivered=25" "$work/sim.out" || fail "collector: $(cat "$work/sim.out")"
  rm -f "$work/ttyCOLLECTOR"
}

work=$(mktemp -d)
sim=""
installed=""
cleanup() {
  [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
  [ -z "$installed" ] || dpkg -P vendrix >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" VENDRIX_HEADLESS=1

# The packaged files, unpacked: the program reads the package's settings
# file as the user's own.
root="$work/root"
dpkg-deb -x "$deb" "$root"
[ "$("$root/usr/bin/vendrix" --version)" = "vendrix $version" ] ||
  fail "vendrix --version: $("$root/usr/bin/vendrix" --version)"
[ "$(readlink "$root/usr/bin/vendrix-send")" = vendrix ] || fail "vendrix-send is no link to vendrix"
mkdir -p "$XDG_CONFIG_HOME/vendrix"
cp "$root/etc/vendrix/maltor.ini" "$XDG_CONFIG_HOME/vendrix/maltor.ini"
start_collector "$root/usr/bin/collector-sim" "$XDG_CONFIG_HOME/vendrix/maltor.ini"
run_program "$root/usr/bin/vendrix" "$XDG_CONFIG_HOME/vendrix/maltor.ini"
rm -rf "$XDG_CONFIG_HOME"
echo "deb-test: the unpacked package ran a receive"

if [ "${VENDRIX_DEB_INSTALL_TEST:-}" != 1 ]; then
  echo "deb-test: the install test runs only with VENDRIX_DEB_INSTALL_TEST=1 (as .ci/run sets)"
  exit 0
fi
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

installed=1
dpkg -i "$deb" >/dev/null
[ "$(vendrix --version)" = "vendrix $version" ] || fail "vendrix --version: $(vendrix --version)"
start_collector collector-sim /etc/vendrix/maltor.ini
run_program vendrix /etc/vendrix/maltor.ini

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
