#!/usr/bin/env bash
# Installs what a command needs on a Debian machine (as root, or with sudo).
# Packages already present are not touched.
#
#   scripts/setup.sh demo   the program and the simulator: a C++ build
#   scripts/setup.sh        (or "test") everything the whole suite needs
set -euo pipefail

# The demo builds two programs without the window or the tests.
DEMO_PACKAGES=(cmake ninja-build g++)
# The rest of the suite: the tests, the window, the Windows build under
# wine, the packages, the screenshots, the benchmarks' plots, the fuzzers
# and the virtual machines.
TEST_PACKAGES=(
  pkg-config
  googletest libgtest-dev libgmock-dev
  python3
  groff-base
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  qt6-base-dev
  qt6-translations-l10n
  xvfb
  xauth
  xdotool
  imagemagick
  fonts-liberation2
  fonts-dejavu-core
  time
  gnuplot-nox
  clang
  libclang-rt-14-dev
  dpkg-dev
  lintian
  nsis
  qemu-system-x86
  busybox-static
  cpio
)

case "${1:-test}" in
  demo) PACKAGES=("${DEMO_PACKAGES[@]}") ;;
  test) PACKAGES=("${DEMO_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
