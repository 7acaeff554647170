#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (as root, or
# with sudo). Packages already present are not touched.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev
  python3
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
