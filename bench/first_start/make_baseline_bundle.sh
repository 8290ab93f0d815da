#!/bin/bash
# Assembles, for the first-start benchmark only, the bundle as it was before
# the prefix template (commit 1ce8778): that commit's start script, prefix
# builder and Wine runtime (loader and server copied, the libraries and data
# linked to the system's Wine), and a zip template with the built demo
# program. Nothing of it ships.
#
# Usage: make_baseline_bundle.sh SOURCE_DIR BUILT_BUNDLE OUT_BUNDLE
#   SOURCE_DIR    the git checkout (it must hold commit 1ce8778)
#   BUILT_BUNDLE  the bundle this build assembled (Info.plist, demo program)
#   OUT_BUNDLE    the bundle to make; must not exist
set -euo pipefail

readonly revision=1ce8778

if (($# != 3)); then
  echo "usage: $0 SOURCE_DIR BUILT_BUNDLE OUT_BUNDLE" >&2
  exit 2
fi
source_dir=$1 built=$2 out=$3
[[ ! -e $out ]] || { echo "make_baseline_bundle: $out exists" >&2; exit 1; }
git -C "$source_dir" cat-file -e "$revision^{commit}" 2>/dev/null ||
  { echo "make_baseline_bundle: commit $revision is not in $source_dir" >&2; exit 1; }

work="$(mktemp -d)"
# shellcheck disable=SC2317  # called through the trap
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT

# FILE as it was in the revision, to DESTINATION with MODE.
old() {
  mkdir -p "$(dirname "$2")"
  git -C "$source_dir" show "$revision:$1" >"$2"
  chmod "$3" "$2"
}

contents="$out/Contents"
mkdir -p "$contents/Resources"
cp -- "$built/Contents/Info.plist" "$contents/Info.plist"
old bundle/startwine.sh "$contents/Resources/startwine.sh" 755
old bundle/winetricks/Info.plist "$contents/Frameworks/Winetricks.bundle/Contents/Info.plist" 644
old bundle/winetricks/makeprefix "$contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix" 755
for script in wine wineserver wineboot; do
  old "bundle/wine/bin/$script" "$work/bin/$script" 755
done
old bundle/wine/make_wine_runtime.sh "$work/make_wine_runtime.sh" 755
bash "$work/make_wine_runtime.sh" "$contents/Frameworks/Wine.bundle" "$work/bin" \
  /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 /usr/lib/x86_64-linux-gnu/wine /usr/share/wine

# The old template: the program's files only, zipped.
mkdir -p "$work/program/drive_c"
cp -R -- "$built/Contents/Resources/wineprefix/drive_c/tovimar" "$work/program/drive_c/"
(cd "$work/program" && zip -q -X -r "$contents/Resources/wineprefix.zip" drive_c)
