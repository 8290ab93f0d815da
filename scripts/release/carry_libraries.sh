#!/bin/bash
# Puts into an assembled application bundle every shared library that the
# launcher, its Qt plugins and the Wine runtime load and a desktop does not
# have, so the bundle runs on a system that has only a desktop's base.
#
# Usage: carry_libraries.sh BUNDLE
#   BUNDLE  the Tovimar.app to complete (changed in place; run it on a copy,
#           not on a build's own bundle)
#
# What counts as a desktop's base (never carried): glibc and libstdc++, the
# X11/xcb client libraries and libxkbcommon, OpenGL/EGL, fontconfig and
# FreeType, D-Bus, and the ALSA and PulseAudio client libraries, with the
# few libraries of stable name every system holds beside them (zlib, libpng,
# expat, ...). Everything else is carried, found from what is in the bundle:
#
#   - the launcher (Contents/MacOS) and the libraries it needs go to
#     Contents/Frameworks/lib; the launcher finds them through its RPATH
#     ($ORIGIN/../Frameworks/lib, set by the build);
#   - Qt's platform plugins (xcb, wayland and what they load: the xcb GL
#     integrations, the wayland shell and decoration plugins, input contexts,
#     image formats) go to Contents/PlugIns, named by Contents/MacOS/qt.conf;
#   - what the Wine runtime's Unix side needs, linked or loaded by name
#     (Wine opens many of its libraries itself, by their file names), goes to
#     the runtime's lib directory.
#
# Every carried library and every file that needs one gets an RPATH relative
# to its own place ($ORIGIN/...); nothing relies on LD_LIBRARY_PATH.
# GStreamer is not carried: its libraries are useless without the plugins it
# finds on the system; Wine's media module then stays unloaded, which Wine
# takes as a missing optional part. A library the system does not have is
# reported, and fails the run when the launcher or one of Wine's core modules
# needs it.
set -euo pipefail

me="carry_libraries"
fail() {
  printf '%s: %s\n' "$me" "$1" >&2
  exit 1
}
note() { printf '%s: %s\n' "$me" "$1"; }

(($# == 1)) || {
  echo "usage: $0 BUNDLE" >&2
  exit 2
}
bundle="$(readlink -f "$1")"
[[ -d $bundle/Contents/MacOS ]] || fail "not an application bundle: $1"
for tool in patchelf objdump ldconfig; do
  command -v "$tool" >/dev/null || fail "$tool is needed"
done

# The desktop's base, as file names (sonames) of libraries.
base_pattern='^(ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libmvec\.so\.1|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|libresolv\.so\.2|libutil\.so\.1|libanl\.so\.1|libnss_[a-z]+\.so\.2|libBrokenLocale\.so\.1|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libX11\.so\.6|libX11-xcb\.so\.1|libxcb\.so\.1|libXau\.so\.6|libXdmcp\.so\.6|libxkbcommon\.so\.0|libxkbcommon-x11\.so\.0|libGL\.so\.1|libEGL\.so\.1|libGLX\.so\.0|libGLdispatch\.so\.0|libfontconfig\.so\.1|libfreetype\.so\.6|libdbus-1\.so\.3|libasound\.so\.2|libpulse\.so\.0|libpulse-simple\.so\.0|libpulsecommon-[0-9.]+\.so|libz\.so\.1|libpng16\.so\.16|libexpat\.so\.1|libbrotli(common|dec|enc)\.so\.1|libbsd\.so\.0|libmd\.so\.0|libsystemd\.so\.0|libcap\.so\.2|liblzma\.so\.5|libzstd\.so\.1|liblz4\.so\.1|libgcrypt\.so\.20|libgpg-error\.so\.0)$'
# Not carried, see above.
uncarried_pattern='^libgst'

contents="$bundle/Contents"
launcher_lib="$contents/Frameworks/lib"
plugins="$contents/PlugIns"
wine_runtime=""
for candidate in "$contents/Frameworks/Wine.bundle/Contents/Frameworks" \
  "$contents/Frameworks/Wine.bundle/Contents/Resources"; do
  if [[ -f $candidate/bin/wine ]]; then
    wine_runtime="$candidate"
    break
  fi
done
[[ -n $wine_runtime ]] || fail "no Wine runtime in $bundle"
wine_lib="$wine_runtime/lib"

# Where the system keeps each library, from the loader's cache (64-bit only).
declare -A system_path=()
while read -r name rest; do
  [[ $rest == *x86-64* ]] || continue
  system_path[$name]="${rest##*=> }"
done < <(ldconfig -p | tail -n +2)

# The files of the bundle that are 64-bit x86 ELF objects (e_ident class 2,
# e_machine 62), one path a line; the prefix template holds none.
elf_files() {
  find "$@" -type f -size +64c -print0 | perl -0 -ne '
    chomp; open(my $f, "<", $_) or next; binmode $f;
    read($f, my $h, 20) == 20 or next;
    print "$_\n" if substr($h, 0, 4) eq "\x7fELF" && ord(substr($h, 4, 1)) == 2
      && unpack("v", substr($h, 18, 2)) == 62;'
}

needed_of() { objdump -p -- "$1" | awk '$1 == "NEEDED" { print $2 }'; }

# Names a Wine module opens itself: library file names in its text.
opened_by_name() {
  { grep -aoE 'lib[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*\.so(\.[0-9]+)+' -- "$1" || true; } | sort -u
}

declare -A carried=() missing=()

# Carries the library NAME (a soname) into DIR with what it needs in turn.
# HOW is "linked" (REQUIRER cannot load without it) or "opened" (REQUIRER
# opens it by name and copes without it). Records what the system lacks.
carry() {
  local name=$1 dir=$2 requirer=$3 how=$4 source dep
  [[ $name =~ $base_pattern ]] && return 0
  [[ -e $dir/$name ]] && return 0
  [[ $name =~ $uncarried_pattern ]] && return 0
  source="${system_path[$name]:-}"
  if [[ -z $source || ! -f $source ]]; then
    missing["$how $requirer"]+=" $name"
    return 0
  fi
  mkdir -p -- "$dir"
  cp -L -- "$source" "$dir/$name"
  chmod 644 -- "$dir/$name"
  carried[$dir/$name]=1
  while IFS= read -r dep; do
    carry "$dep" "$dir" "$name" linked
  done < <(needed_of "$dir/$name")
}

# Whether FILE needs a library that lives in DIR (carried there).
needs_from() {
  local file=$1 dir=$2 dep
  while IFS= read -r dep; do
    [[ -n ${carried[$dir/$dep]:-} ]] && return 0
  done < <(needed_of "$file")
  return 1
}

# Adds the RPATH that leads from FILE to DIR, keeping a RPATH it has.
add_rpath() {
  local file=$1 dir=$2 relative old new
  relative="$(realpath -m --relative-to="$(dirname "$file")" "$dir")"
  new="\$ORIGIN"
  if [[ $relative != . ]]; then new+="/$relative"; fi
  old="$(patchelf --print-rpath "$file")"
  case ":$old:" in *":$new:"*) return 0 ;; esac
  patchelf --set-rpath "${old:+$old:}$new" "$file"
}

# --- The launcher and its Qt plugins ---------------------------------------
qt_plugins="$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null ||
  echo /usr/lib/x86_64-linux-gnu/qt6/plugins)"
[[ -d $qt_plugins/platforms ]] || fail "no Qt plugins at $qt_plugins"
mkdir -p -- "$plugins"
for kind in platforms xcbglintegrations platforminputcontexts imageformats \
  wayland-shell-integration wayland-decoration-client wayland-graphics-integration-client; do
  [[ -d $qt_plugins/$kind ]] || continue
  mkdir -p -- "$plugins/$kind"
  for plugin in "$qt_plugins/$kind"/*.so; do
    case "$kind/${plugin##*/}" in
      # The platforms a desktop uses, and the ones for runs without a display.
      platforms/libqxcb.so | platforms/libqwayland-*.so | platforms/libqoffscreen.so | \
        platforms/libqminimal.so) ;;
      platforms/*) continue ;;
    esac
    cp -L -- "$plugin" "$plugins/$kind/"
  done
done
[[ -f $plugins/platforms/libqxcb.so ]] || fail "Qt's xcb platform plugin is missing"
[[ -n $(compgen -G "$plugins/platforms/libqwayland-*.so") ]] ||
  fail "Qt's wayland platform plugin is missing (package qt6-wayland)"
cat >"$contents/MacOS/qt.conf" <<'CONF'
[Paths]
Prefix=..
Libraries=Frameworks/lib
Plugins=PlugIns
CONF

mapfile -t launcher_files < <(elf_files "$contents/MacOS" "$plugins")
for file in "${launcher_files[@]}"; do
  while IFS= read -r dep; do
    carry "$dep" "$launcher_lib" "${file#"$bundle/"}" linked
  done < <(needed_of "$file")
done
for file in "${launcher_files[@]}"; do
  [[ $file == "$contents/MacOS/"* ]] && continue
  if needs_from "$file" "$launcher_lib"; then add_rpath "$file" "$launcher_lib"; fi
done
# The executable's RPATH comes from the build; a build without it would find
# nothing it carries.
for file in "$contents/MacOS"/*; do
  [[ -f $file && -x $file ]] || continue
  if needs_from "$file" "$launcher_lib"; then
    case ":$(patchelf --print-rpath "$file"):" in
      *":\$ORIGIN/../Frameworks/lib:"*) ;;
      *) fail "the launcher $file has no RPATH to Contents/Frameworks/lib" ;;
    esac
  fi
done

# --- The Wine runtime ------------------------------------------------------
mapfile -t wine_files < <(elf_files "$wine_runtime")
for file in "${wine_files[@]}"; do
  declare -A wanted=([linked]="$(needed_of "$file")" [opened]="")
  if [[ $file == *.so ]]; then wanted[opened]="$(opened_by_name "$file")"; fi
  for how in linked opened; do
    while IFS= read -r dep; do
      # A module of Wine's own beside it, or Wine's old library.
      [[ -z $dep || -e $(dirname "$file")/$dep || $dep == libwine.so.* ]] && continue
      carry "$dep" "$wine_lib" "${file#"$bundle/"}" "$how"
    done <<<"${wanted[$how]}"
  done
done
for file in "${wine_files[@]}"; do
  # The loader and the server need only the base (the C library); patching
  # their program headers is not worth the risk.
  if [[ $file != *.so && $file != *.so.* ]]; then
    if needs_from "$file" "$wine_lib"; then
      fail "${file#"$bundle/"} needs a library that is not part of a desktop's base"
    fi
    continue
  fi
  [[ -n ${carried[$file]:-} ]] && continue
  add_rpath "$file" "$wine_lib"
  # Wine has loaded its own modules by the time one of them needs another;
  # with its folder in the RPATH as well, ldd finds them too.
  while IFS= read -r dep; do
    if [[ -f $(dirname "$file")/$dep ]]; then
      add_rpath "$file" "$(dirname "$file")"
      break
    fi
  done < <(needed_of "$file")
done

# Carried libraries find their neighbours.
for file in "${!carried[@]}"; do
  if needs_from "$file" "$(dirname "$file")"; then add_rpath "$file" "$(dirname "$file")"; fi
done

# --- What could not be carried --------------------------------------------
status=0
for key in "${!missing[@]}"; do
  how=${key%% *}
  requirer=${key#* }
  if [[ $how == linked ]]; then
    printf '%s: %s needs libraries this system does not have:%s\n' "$me" "$requirer" \
      "${missing[$key]}" >&2
    status=1
  else
    note "not carried, this system does not have them (opened by $requirer when present):${missing[$key]}"
  fi
done
((status == 0)) || exit 1
total=0
for file in "${!carried[@]}"; do total=$((total + $(stat -c %s -- "$file"))); done
note "carried ${#carried[@]} libraries ($((total / 1024 / 1024)) MiB)"
