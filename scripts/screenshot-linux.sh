#!/usr/bin/env bash
# Takes docs/window-linux.png: the real window on a virtual X display, after
# the operator's receive from the simulated collector. The program is the
# installed package's, started as the desktop's menu starts it (its
# .desktop Exec line, in the user's home, settings copied from
# /etc/vendrix as the README says): install it first
# (sudo apt install ./build/vendrix_*.deb). Needs collector-sim of a build in
# build/ (or BUILD=dir) and the packages of scripts/setup.sh.
#
#   scripts/screenshot-linux.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--on-display" ]; then
  # Runs under xvfb-run: start the program, press "Odbierz", accept the
  # save dialog's "dane.txt", and grab the window once the file is written.
  work=$2 out=$3 exec_line=$4
  cd "$HOME"
  $exec_line >/dev/null 2>&1 &
  program=$!
  trap 'kill "$program" 2>/dev/null || true' EXIT
  win=$(timeout 20 xdotool search --sync --name '^VENDRIX v')
  xdotool mousemove --window "$win" 38 50 click 1        # Button2, "Odbierz"
  dialog=$(timeout 20 xdotool search --sync --name '^Zapisz plik')
  xdotool windowfocus --sync "$dialog" key Return
  for _ in $(seq 200); do [ -s dane.txt ] && break; sleep 0.05; done
  [ -s dane.txt ] || { echo "screenshot: the receive saved nothing" >&2; exit 1; }
  sleep 0.5                                              # the last repaint
  import -window "$win" "$out"
  exit 0
fi

BUILD=${BUILD:-build}
out=$(realpath -m "${1:-docs/window-linux.png}")
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

desktop=/usr/share/applications/vendrix.desktop
if ! dpkg-query -W -f '${Status}' vendrix 2>/dev/null | grep -q "install ok installed" || [ ! -f "$desktop" ]; then
  echo "screenshot: the vendrix package is not installed (sudo apt install ./build/vendrix_*.deb)" >&2
  exit 1
fi
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)
printf '%s\r\n' '1,Łódź Kaliska' '2,Gdańsk Główny' '3,Kraków Płaszów' '4,Poznań Górczyn' \
  '5,Wrocław Świebodzki' | iconv -f UTF-8 -t WINDOWS-1250 > "$work/records.txt"
"$BUILD/bin/collector-sim" --link "$work/ttyCOLLECTOR" --records "$work/records.txt" \
  --dock 115200 --idle-timeout 60 >"$work/sim.out" &
sim=$!
for _ in $(seq 100); do [ -e "$work/ttyCOLLECTOR" ] && break; sleep 0.05; done
# A user of their own: the settings of the package with the collector's
# terminal as COM1.
home="$work/home"
mkdir -p "$home/.config/vendrix"
sed "s|^;\?COM1=.*|COM1=$work/ttyCOLLECTOR|" /etc/vendrix/maltor.ini > "$home/.config/vendrix/maltor.ini"
grep -q "^COM1=$work/ttyCOLLECTOR" "$home/.config/vendrix/maltor.ini" ||
  { echo "screenshot: no COM1 line in /etc/vendrix/maltor.ini" >&2; exit 1; }

mkdir -m 700 "$work/runtime"
env -u VENDRIX_HEADLESS -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
  xvfb-run -a -s "-screen 0 800x600x24" "$0" --on-display "$work" "$out" "$exec_line"
echo "screenshot: $out"
