#!/bin/bash
# Builds Wine.bundle, the Wine runtime the launcher's bundle ships, from the
# system's 64-bit Wine.
#
# Usage: make_wine_runtime.sh WINE_BUNDLE SCRIPTS_DIR LOADER SERVER DLL_DIR DATA_DIR
#   WINE_BUNDLE  the Wine.bundle directory to (re)create
#   SCRIPTS_DIR  directory holding the runtime's bin scripts (wine, wineserver, ...)
#   LOADER       the system's 64-bit loader (wine64)
#   SERVER       the system's server binary (wineserver64, not a wrapper script)
#   DLL_DIR      the system's Wine library directory (x86_64-unix, x86_64-windows)
#   DATA_DIR     the system's Wine data directory (wine.inf, nls, fonts)
#
# The runtime directory is Wine.bundle/Contents/Resources. Loader and server are
# copied into it, so the executable of every Wine process lies inside the
# bundle. Wine finds its libraries and data relative to the loader's real
# location, by the same relative paths as in the system's installation; those
# two directories are linked to the system's copies.
set -euo pipefail

if (($# != 6)); then
  echo "usage: $0 WINE_BUNDLE SCRIPTS_DIR LOADER SERVER DLL_DIR DATA_DIR" >&2
  exit 2
fi
bundle=$1 scripts=$2 loader=$3 server=$4 dll_dir=$5 data_dir=$6

# The directory is removed and made afresh: make sure it is the one meant.
[[ $bundle == *.bundle ]] || { echo "make_wine_runtime: not a bundle path: $bundle" >&2; exit 1; }

for item in "$loader" "$server"; do
  [[ -f $item && -x $item ]] || { echo "make_wine_runtime: not an executable file: $item" >&2; exit 1; }
done
for item in "$dll_dir" "$data_dir"; do
  [[ -d $item ]] || { echo "make_wine_runtime: not a directory: $item" >&2; exit 1; }
done

loader_dir="$(dirname "$(readlink -f "$loader")")"
runtime="$bundle/Contents/Resources"
# Inside the runtime the loader sits in lib/wine; the library and data
# directories keep their distance from it.
runtime_loader_dir="$runtime/lib/wine"

# Places a link at the runtime's counterpart of a system directory.
link_beside_loader() {
  local target relative link
  target="$(readlink -f "$1")"
  relative="$(realpath -m --relative-to="$loader_dir" "$target")"
  link="$(realpath -m "$runtime_loader_dir/$relative")"
  case "$link/" in
    "$(realpath -m "$runtime")"/*) ;;
    *) echo "make_wine_runtime: $1 does not fit below the runtime ($link)" >&2; exit 1 ;;
  esac
  mkdir -p "$(dirname "$link")"
  ln -s "$target" "$link"
}

rm -rf "$bundle"
mkdir -p "$runtime/bin" "$runtime_loader_dir"

install -m 755 "$loader" "$runtime_loader_dir/wine64"
install -m 755 "$server" "$runtime_loader_dir/wineserver"
# Where the loader re-executes itself through a preloader, that program is
# looked for beside the loader; a copy keeps those processes in the bundle too.
if [[ -x "$loader_dir/wine64-preloader" ]]; then
  install -m 755 "$loader_dir/wine64-preloader" "$runtime_loader_dir/wine64-preloader"
fi
link_beside_loader "$dll_dir"
link_beside_loader "$data_dir"

for script in wine wineserver wineboot; do
  install -m 755 "$scripts/$script" "$runtime/bin/$script"
done

version="$("$loader" --version 2>/dev/null || true)"
version="${version#wine-}"
version="${version%% *}"
[[ -n $version ]] || version="unknown"

cat >"$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.tovimar.wine</string>
	<key>CFBundleName</key>
	<string>Wine</string>
	<key>CFBundlePackageType</key>
	<string>BNDL</string>
	<key>CFBundleShortVersionString</key>
	<string>${version}</string>
</dict>
</plist>
PLIST
