#!/bin/bash
# Fetches the 32-bit side of the system's Wine: the 32-bit Windows DLLs of the
# same Wine build, from Debian's libwine:i386 package, for the runtime's
# WoW64 mode (a 64-bit prefix that also runs 32-bit programs).
#
# Usage: fetch_wine_i386.sh OUTDIR
#   OUTDIR  where OUTDIR/i386-windows (the DLLs) and OUTDIR/version (the
#           package's version) are put; reused while the version matches
#
# The package is fetched with apt, which checks it against the signed package
# lists of the machine's sources, and only unpacked, never installed: no
# 32-bit Unix library is needed, the 64-bit loader runs 32-bit programs
# itself. Its version must be the one of the installed libwine:amd64, so the
# two sides are one build. The i386 architecture must be known to apt
# (scripts/install-deps.sh adds it).
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1

fail() {
  echo "fetch_wine_i386: $1" >&2
  exit 1
}

version="$(dpkg-query -W -f='${Version}' libwine:amd64 2>/dev/null)" ||
  fail "the system's Wine (libwine:amd64) is not installed"
[[ -n $version ]] || fail "the system's Wine (libwine:amd64) has no version"

if [[ -d $out/i386-windows && -f $out/version && "$(<"$out/version")" == "$version" ]]; then
  exit 0
fi

mkdir -p -- "$out"
work="$(mktemp -d "$out/.fetch.XXXXXX")"
# shellcheck disable=SC2317  # called through the trap
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT

# apt writes the file into the current directory; as root it would warn that
# its sandbox user cannot write there.
if ! (cd "$work" && apt-get download -q -o APT::Sandbox::User="$(id -un)" \
  "libwine:i386=$version" >"$work/apt.log" 2>&1); then
  cat "$work/apt.log" >&2
  fail "cannot fetch libwine:i386 $version (is the i386 architecture added and apt's list up to date? scripts/install-deps.sh does both)"
fi
debs=("$work"/libwine_*_i386.deb)
[[ -f ${debs[0]} ]] || fail "apt fetched no libwine:i386 package"
dpkg-deb -x "${debs[0]}" "$work/root" || fail "cannot unpack ${debs[0]}"
dlls="$work/root/usr/lib/i386-linux-gnu/wine/i386-windows"
[[ -f $dlls/ntdll.dll && -f $dlls/kernel32.dll ]] ||
  fail "libwine:i386 $version holds no 32-bit Windows DLLs in usr/lib/i386-linux-gnu/wine/i386-windows"

rm -rf -- "$out/i386-windows" "$out/version"
mv -T -- "$dlls" "$out/i386-windows"
printf '%s\n' "$version" >"$out/version"
