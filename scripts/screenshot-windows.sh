#!/usr/bin/env bash
# Takes docs/window-windows.png: vendrix.exe's window under wine on a
# virtual X display, after the operator's receive from the simulated
# collector (its pseudo-terminal is COM1 of a throw-away wine prefix). The
# program is the one the installer puts there, started from its Start-menu
# shortcut as the menu starts it (in the user's Documents). Needs the
# Windows build with its installer in build-win/ (or BUILD_WIN=dir),
# collector-sim of the Linux build in build/ (or BUILD=dir) and the packages
# of scripts/setup.sh.
# DPI=144 sets the display's dots per inch (wine's LogPixels; default 96):
# the program scales its window to it.
#
#   scripts/screenshot-windows.sh [output.png]
#   DPI=144 scripts/screenshot-windows.sh docs/window-windows-144dpi.png
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--on-display" ]; then
  # Runs under xvfb-run: start the program, press "Odbierz", accept the
  # save dialog's "dane.txt", and grab the window once the file is written.
  work=$2 out=$3
  cd "$work"
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >/dev/null 2>&1
  # wine's mount manager links COM1 to /dev/ttyS0 when its services start:
  # the collector's link goes in afterwards.
  ln -sfn "$work/ttyCOLLECTOR" "$WINEPREFIX/dosdevices/com1"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$DPI" /f >/dev/null 2>&1
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  wine "$work/setup.exe" /S </dev/null >/dev/null 2>&1
  user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
  shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vendrix.lnk"
  [ -e "$shortcut" ] || { echo "screenshot: the installer made no Start-menu shortcut" >&2; exit 1; }
  # The shell opens the shortcut, as the menu does (no console anywhere):
  # the program starts where the shortcut says.
  wine rundll32.exe shell32.dll,ShellExec_RunDLL "$(winepath -w "$shortcut")" </dev/null >/dev/null 2>&1 &
  cd "$user_dir/Documents"
  win=$(timeout 60 xdotool search --sync --name '^VENDRIX\.EXE v')
  sleep 1                                                # the first paint
  # Button2, "Odbierz", at 8,40 61x20 in the client area (423x231 at 96
  # DPI, scaled with the DPI), whose origin the frame wine draws itself moves.
  scaled() { echo $(( ($1 * DPI + 48) / 96 )); }
  eval "$(xdotool getwindowgeometry --shell "$win")"
  frame_x=$(( (WIDTH - $(scaled 423)) / 2 )) frame_y=$(( HEIGHT - $(scaled 231) - (WIDTH - $(scaled 423)) / 2 ))
  xdotool mousemove --window "$win" $((frame_x + $(scaled 38))) $((frame_y + $(scaled 50))) click 1
  dialog=$(timeout 30 xdotool search --sync --name '^Zapisz plik' || true)
  # What is on the screen instead (an error box, say) tells why.
  [ -n "$dialog" ] || { import -window root "$out.failed.png"; echo "screenshot: no save dialog after pressing Odbierz (the screen: $out.failed.png)" >&2; exit 1; }
  sleep 1
  xdotool windowfocus --sync "$dialog" key Return
  for _ in $(seq 200); do [ -s dane.txt ] && break; sleep 0.05; done
  [ -s dane.txt ] || { echo "screenshot: the receive saved nothing" >&2; exit 1; }
  sleep 1                                                # the last repaint
  import -window "$win" "$out"
  exit 0
fi

BUILD=${BUILD:-build}
BUILD_WIN=${BUILD_WIN:-build-win}
out=$(realpath -m "${1:-docs/window-windows.png}")
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

setup=$(ls "$BUILD_WIN"/vendrix-*-setup.exe 2>/dev/null | head -n 1)
[ -n "$setup" ] || { echo "screenshot: no installer in $BUILD_WIN" >&2; exit 1; }
cp "$setup" "$work/setup.exe"
printf '%s\r\n' '1,Łódź Kaliska' '2,Gdańsk Główny' '3,Kraków Płaszów' '4,Poznań Górczyn' \
  '5,Wrocław Świebodzki' | iconv -f UTF-8 -t WINDOWS-1250 > "$work/records.txt"
"$BUILD/bin/collector-sim" --link "$work/ttyCOLLECTOR" --records "$work/records.txt" \
  --dock 115200 --idle-timeout 120 >"$work/sim.out" &
sim=$!
for _ in $(seq 100); do [ -e "$work/ttyCOLLECTOR" ] && break; sleep 0.05; done

export DPI=${DPI:-96}
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's Documents leads to $HOME: a home of its own, not the user's.
mkdir "$work/home"
export HOME="$work/home"
env -u VENDRIX_HEADLESS xvfb-run -a -s "-screen 0 800x600x24" "$0" --on-display "$work" "$out"
echo "screenshot: $out"
