#!/bin/bash
# Installs the Debian 12 packages the launcher needs. Installs only what is
# missing; needs root (or sudo) when something is.
#
# Usage: install-deps.sh [run|release|test]
#   run      what building and running the launcher and its bundle needs
#   release  that, and what making the archive for users needs
#            (scripts/release.sh)
#   test     all of that, and what the tests and benchmarks need besides
#            (the default)
#        install-deps.sh --runtime-packages
#   prints the packages the bundled Wine runtime needs on a machine, one a line
#        install-deps.sh --runtime-build-packages
#   prints the packages the runtime's Unix side is compiled against, one a line
set -euo pipefail

# What the bundle's own Wine runtime takes from the system (docs/development.md,
# "Wine runtime"): the libraries its Unix side links, then those it loads
# when they are there, for fonts, the display, TLS and the like.
runtime_packages=(
  libc6 libx11-6 libxext6 libasound2 libpulse0 libudev1 libusb-1.0-0 libunwind8
  libglib2.0-0 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libgphoto2-6
  libgphoto2-port12 libpcap0.8 libcapi20-3 ocl-icd-libopencl1
  libfreetype6 libfontconfig1 libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1
  libxinerama1 libxfixes3 libxxf86vm1 libgl1 libvulkan1 libgnutls30 libdbus-1-3
  libwayland-client0 libwayland-egl1 libxkbcommon0 libxkbregistry0 libpcsclite1
)
if [[ ${1:-} == --runtime-packages ]]; then
  printf '%s\n' "${runtime_packages[@]}"
  exit 0
fi

# Building the runtime's Wine from Debian's source package
# (bundle/wine/build_wine.sh): what its debian/rules and configure step run
# (autoreconf, the generators in Perl and Python, the maintainer mode's font
# and icon tools, dpkg's build flags), the mingw-w64 compilers configure
# looks for, and the development files of the libraries the Unix side is
# compiled against (Debian's build dependencies, but FFmpeg's: the media
# demuxer module then reports itself unavailable, as GStreamer's does where
# the system has no plugins). Their versions are part of the runtime cache's
# key.
runtime_build_packages=(
  autoconf automake flex bison gettext dpkg-dev debian-archive-keyring
  libxml-libxml-perl python3 fontforge-nox icoutils imagemagick librsvg2-bin sharutils lzma unzip
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 libz-mingw-w64-dev
  libgl-dev libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxcursor-dev libxrender-dev
  libxxf86vm-dev libxxf86dga-dev libxinerama-dev libxcomposite-dev libxi-dev libxt-dev libxmu-dev
  libxkbfile-dev libxkbcommon-dev libxkbregistry-dev libwayland-dev libosmesa6-dev libglu1-mesa-dev
  freeglut3-dev libvulkan-dev libfreetype-dev libfontconfig-dev libgnutls28-dev libssl-dev
  libdbus-1-dev libpulse-dev libasound2-dev libudev-dev libusb-1.0-0-dev libunwind-dev
  libgstreamer-plugins-base1.0-dev libgphoto2-dev libpcap0.8-dev libcapi20-dev ocl-icd-opencl-dev
  libkrb5-dev libcups2-dev libsdl2-dev libv4l-dev unixodbc-dev libpcsclite-dev libldap2-dev
  libopenal-dev libncurses-dev libgettextpo-dev
)
if [[ ${1:-} == --runtime-build-packages ]]; then
  printf '%s\n' "${runtime_build_packages[@]}"
  exit 0
fi

set_name="${1:-test}"

# Building the launcher and its bundle, and what it runs: Qt, libplist, xcb,
# the PulseAudio client library and GIO (the desktop entry check); what the
# bundled runtime's Wine is built with, mingw-w64 (64-bit and 32-bit) for the
# Windows programs and its strip for the runtime's DLLs; zip
# for the prefix template and rsvg-convert for the
# icons; unzip, ps and the xdg tools at run time; Xvfb for a run without a
# display; Qt's Wayland platform, for the launcher's own window in a Wayland
# session; and what the bundled runtime needs from the system.
run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libplist-dev libplist++-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-res0-dev
  "${runtime_build_packages[@]}" binutils-mingw-w64-x86-64
  gcc-mingw-w64-i686 binutils-mingw-w64-i686
  libpulse-dev libglib2.0-dev
  xvfb xauth xdg-utils qt6-wayland
  zip unzip procps librsvg2-bin
  "${runtime_packages[@]}"
)

# The archive for users: patchelf gives the carried libraries their paths,
# Qt's wayland platform plugin is carried beside the xcb one, zstd packs.
release_packages=(patchelf qt6-wayland binutils zstd)

# The tests and benchmarks: GoogleTest and Google Benchmark, shellcheck for
# the shipped scripts, strace for the start script's output test,
# desktop-file-validate and GIO's gio for the desktop entries, the X11 tools,
# a PulseAudio daemon with its tools for the microphone tests; debootstrap
# and Debian's archive keys (bookworm's and trixie's) for the minimal systems
# the release is tried in, and xdotool to answer its alerts there;
# ImageMagick's import for the README's screenshot (scripts/screenshot.sh);
# pyatspi with the accessibility bus and a D-Bus daemon for reading the
# window as a screen reader does (tests/app/accessibility_test.py); weston
# for a headless Wayland compositor (tests/app/wayland_scale_test.py); and
# mutter, which has xdg-activation-v1, with python3-dbus for its virtual
# keyboard and wayland-protocols for the test's own Wayland window
# (tests/app/wayland_hand_over_test.py).
test_packages=(
  git x11-utils util-linux shellcheck strace desktop-file-utils libglib2.0-bin
  imagemagick
  python3-pyatspi at-spi2-core dbus-daemon weston mutter python3-dbus wayland-protocols
  pulseaudio pulseaudio-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  debootstrap debian-archive-keyring xdotool
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  release) packages=("${run_packages[@]}" "${release_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${release_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|release|test] | --runtime-packages" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
