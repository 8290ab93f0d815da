#!/bin/bash
# Makes the archive a user downloads: the launcher and its bundle built in
# release mode, with every library a desktop lacks carried inside, the
# identical files of the bundle made one, the launcher without its debugging
# information.
#
# Usage: release.sh [OUTDIR] [--program DIR --program-path 'C:\...\NAME.exe']
#                   [--argument ARG]... [--version V] [--identifier ID]
#                   [--support-email ADDRESS] [--icon FILE]
#   OUTDIR           where the archive goes (default: build-release/ in the
#                    checkout)
#   --program DIR    the program's files, laid out as on drive C:; the
#                    bundle carries that program alone (without it: the demo)
#   --program-path   the program in DIR as a Windows path; letter case is
#                    ignored, as Windows ignores it
#   --argument ARG   an argument the program is given after its path, one
#                    per option, in order (WineProgramArguments)
#   --version V      the bundle's version (default: the project's)
#   --identifier ID  the bundle's identifier (default: com.tovimar.launcher);
#                    it names the launcher's folders and its desktop entry
#   --support-email  the address the launcher offers for support
#   --icon FILE      the application icon, SVG or PNG (default: Tovimar's)
# A setting that cannot work is refused, with the reason, before anything is
# built (bundle/check_settings.sh). Each is the CMake cache variable of the
# same meaning (TOVIMAR_PROGRAM_DIR, TOVIMAR_WINE_PROGRAM_PATH,
# TOVIMAR_WINE_PROGRAM_ARGUMENTS, TOVIMAR_VERSION, TOVIMAR_BUNDLE_IDENTIFIER,
# TOVIMAR_SUPPORT_EMAIL, TOVIMAR_ICON); one not given is its default again.
#
# Writes OUTDIR/Tovimar-VERSION-linux-x86_64.tar.zst, one archive holding the
# one folder Tovimar.app, and beside it Tovimar-VERSION-linux-x86_64.debug,
# the launcher's debugging information (gdb finds it through the
# executable's debug link when it lies beside it or in a debug folder).
# VERSION is the bundle's CFBundleShortVersionString. The build goes into
# ${BUILD_DIR:-OUTDIR/build}, so a second run only builds what changed.
# Prints the archive's path last.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  printf 'release: %s\n' "$1" >&2
  printf 'usage: %s [OUTDIR] [--program DIR --program-path PATH] [--argument ARG]... [--version V] [--identifier ID] [--support-email ADDRESS] [--icon FILE]\n' "$0" >&2
  exit 2
}
fail() {
  printf 'release: %s\n' "$1" >&2
  exit 1
}
# PATH, given relative to this shell's working folder, as an absolute path.
absolute() { if [[ -z $1 || $1 == /* ]]; then printf '%s' "$1"; else printf '%s/%s' "$PWD" "$1"; fi; }

out="" program_dir="" program_path="" version="" identifier="" email="" icon=""
arguments=()
while (($#)); do
  case $1 in
    -h | --help)
      sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    --program | --program-path | --argument | --version | --identifier | --support-email | --icon)
      (($# >= 2)) || usage "$1 needs a value"
      case $1 in
        --program) program_dir="$(absolute "$2")" ;;
        --program-path) program_path=$2 ;;
        --argument) arguments+=("$2") ;;
        --version) version=$2 ;;
        --identifier) identifier=$2 ;;
        --support-email) email=$2 ;;
        --icon) icon="$(absolute "$2")" ;;
      esac
      shift 2
      ;;
    -*) usage "unknown option $1" ;;
    *)
      [[ -z $out ]] || usage "one output folder only, not also $1"
      out=$1
      shift
      ;;
  esac
done

# The settings, checked before anything is built, and then as the build's
# cache variables: each one given, or its default again (-U), so that an
# earlier release's setting does not stay in the build folder.
check=()
[[ -z $program_dir ]] || check+=(--program-dir "$program_dir")
[[ -z $program_path ]] || check+=(--program-path "$program_path")
for argument in "${arguments[@]}"; do check+=(--argument "$argument"); done
check+=(--version "$version" --identifier "$identifier" --support-email "$email" --icon "$icon")
recorded="$(bash "$root/bundle/check_settings.sh" "${check[@]}")" || fail "nothing was built"
[[ -z $recorded ]] || printf 'release: the program is %s\n' "$recorded"
# The arguments as a CMake list, "\;" for a ";" inside one. Such a list holds
# no lone empty element, nor an element that ends in a backslash before the
# next one.
listed=""
for i in "${!arguments[@]}"; do
  argument=${arguments[i]}
  if ((i + 1 < ${#arguments[@]})) && [[ $argument == *\\ ]]; then
    fail "an --argument that ends in a backslash can only be the last one: $argument (nothing was built)"
  fi
  ((i == 0)) || listed+=";"
  listed+=${argument//;/\\;}
done
if ((${#arguments[@]} == 1)) && [[ -z ${arguments[0]} ]]; then
  fail "an empty --argument alone cannot be passed on (nothing was built)"
fi
settings=()
cache_setting() {
  if [[ -n $2 ]]; then settings+=("-D$1=$2"); else settings+=("-U$1"); fi
}
cache_setting TOVIMAR_PROGRAM_DIR "$program_dir"
cache_setting TOVIMAR_WINE_PROGRAM_PATH "$program_path"
cache_setting TOVIMAR_WINE_PROGRAM_ARGUMENTS "$listed"
cache_setting TOVIMAR_VERSION "$version"
cache_setting TOVIMAR_BUNDLE_IDENTIFIER "$identifier"
cache_setting TOVIMAR_SUPPORT_EMAIL "$email"
cache_setting TOVIMAR_ICON "$icon"

out="${out:-$root/build-release}"
mkdir -p -- "$out"
out="$(cd "$out" && pwd)"
build="${BUILD_DIR:-$out/build}"

"$root/scripts/install-deps.sh" release
BUILD_DIR="$build" BUILD_TYPE=RelWithDebInfo "$root/scripts/build.sh" --launcher-only "${settings[@]}"
built="$build/Tovimar.app"
[[ -x $built/Contents/MacOS/tovimar ]] || fail "the build made no launcher in $built"

version="$(awk '
  /<key>CFBundleShortVersionString<\/key>/ { want = 1; next }
  want && match($0, /<string>[^<]*<\/string>/) {
    print substr($0, RSTART + 8, RLENGTH - 17); exit
  }' "$built/Contents/Info.plist")"
[[ $version =~ ^[0-9A-Za-z.+~-]+$ ]] || fail "no usable CFBundleShortVersionString in $built/Contents/Info.plist"
name="Tovimar-$version-linux-x86_64"

stage="$(mktemp -d "$out/.stage.XXXXXX")"
# shellcheck disable=SC2317  # called through the trap
cleanup() { rm -rf -- "$stage"; }
trap cleanup EXIT

echo "release: assembling $name"
cp -a --reflink=auto -- "$built" "$stage/Tovimar.app"
bundle="$stage/Tovimar.app"
# The release's mark: only a released bundle offers to install itself when it
# is started from the download folder or a temporary folder.
printf '%s\n' "$version" >"$bundle/Contents/Resources/release"
"$root/scripts/release/carry_libraries.sh" "$bundle"

# The launcher without its debugging information; the information itself
# beside the archive, named in the executable's debug link.
launcher="$bundle/Contents/MacOS/tovimar"
objcopy --only-keep-debug -- "$launcher" "$stage/$name.debug"
chmod 644 -- "$stage/$name.debug"
objcopy --strip-debug --strip-unneeded --add-gnu-debuglink="$stage/$name.debug" -- "$launcher"
# The start script's registry tool goes without its own.
objcopy --strip-debug --strip-unneeded -- "$bundle/Contents/MacOS/tovimar-registry"

"$root/scripts/release/link_identical_files.sh" "$bundle"

# Hard links stay hard links in the archive; owners are nobody's in
# particular, so an unpacking user owns every file. zstd looks back 128 MiB
# for matches (--long=27: about 5 % smaller, the runtime's many similar files
# lie farther apart than its default window); that window is the most zstd
# decompresses without being told, so a plain `tar -xf` still unpacks it.
tar --create --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -f - Tovimar.app |
  zstd -19 --long=27 -T0 -q -o "$stage/$name.tar.zst"
mv -f -- "$stage/$name.debug" "$out/$name.debug"
mv -f -- "$stage/$name.tar.zst" "$out/$name.tar.zst"
printf 'release: %s (%s MiB)\n' "$name.tar.zst" "$(($(stat -c %s -- "$out/$name.tar.zst") / 1048576))"
printf '%s\n' "$out/$name.tar.zst"
