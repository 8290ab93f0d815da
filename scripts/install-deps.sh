#!/bin/bash
# Installs the Debian 12 packages the launcher needs. Installs only what is
# missing; needs root (or sudo) when something is.
#
# Usage: install-deps.sh [run|test]
#   run   what building and running the launcher and its bundle needs
#   test  that, and what the tests and benchmarks need besides (the default)
set -euo pipefail

set_name="${1:-test}"

# Building the launcher and its bundle, and what it runs: Qt, libplist, xcb
# and the PulseAudio client library;
# the system's Wine that the bundled runtime is made from and mingw-w64 for
# the demo program; zip for the prefix template and rsvg-convert for the
# icons; unzip, ps and the xdg tools at run time; Xvfb for a run without a
# display.
run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libplist-dev libplist++-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-res0-dev
  wine wine64 gcc-mingw-w64-x86-64
  libpulse-dev
  xvfb xauth xdg-utils
  zip unzip procps librsvg2-bin
)

# The tests and benchmarks: GoogleTest and Google Benchmark, shellcheck for
# the shipped scripts, strace for the start script's output test,
# desktop-file-validate for the desktop entries, the X11 tools, and a
# PulseAudio daemon with its tools for the microphone tests.
test_packages=(
  git x11-utils shellcheck strace desktop-file-utils
  pulseaudio pulseaudio-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
