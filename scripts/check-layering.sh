#!/bin/bash
# Checks the house's layering from the #include lines of the sources:
#
#   app/         the entry point and the window layout: itself, the
#                subsystems, controller/, platform/ interfaces and the
#                toolkit's adapters (platform/qt/)
#   subsystems   wine/ supervision/ maintenance/ install/ microphone/ sharing/:
#                their own folder, controller/ and platform/ interfaces
#   controller/  itself and platform/ interfaces
#   platform/    interfaces include only platform/ interfaces; the toolkit's
#                adapters (platform/qt/) also their own folder; a platform's
#                folder (platform/<name>/) also its own folder and platform/qt/
#   tests/support/, bench/
#                anything but the generated headers of app/ (ui_*.h, moc_*):
#                a header without a folder is one beside the including file
#
# Only platform/, tests/ and bench/ name a platform's folder. Prints every
# include that runs the wrong way and exits 1 when there is one. The build
# enforces the floors as well (each floor's target sees only the folders it
# may include); what it cannot tell apart inside one target (a subsystem
# naming another subsystem) and what it does not build with floors (tests/,
# bench/) is checked only here.
#
# Usage: check-layering.sh [SOURCE_DIR]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"

subsystems=(wine supervision maintenance install microphone sharing)
status=0

# Lists the project includes of the files under $1 as "file:line:included".
includes_under() {
  grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$1" |
    sed -E 's/^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1:\2:\3/'
}

wrong() {
  printf '%s includes "%s": %s\n' "${1%:*}" "${1##*:}" "$2"
  status=1
}

check_folder() {
  local folder=$1
  shift
  local allowed=("$@") entry included ok prefix
  [[ -d $folder ]] || return 0
  while IFS= read -r entry; do
    included="${entry##*:}"
    # Generated and same-folder headers without a folder are the file's own.
    [[ $included == */* ]] || continue
    ok=0
    for prefix in "${allowed[@]}"; do
      if [[ $included == "$prefix"* ]]; then ok=1; break; fi
    done
    if ((!ok)); then wrong "$entry" "$folder/ may include only ${allowed[*]}"; fi
  done < <(includes_under "$folder")
}

# An interface is a header directly in platform/; its implementation folder
# is not one of the allowed prefixes.
platform_interfaces="platform/[^/]*$"

check_interfaces() {
  local folder=$1
  shift
  local entry included
  while IFS= read -r entry; do
    included="${entry##*:}"
    if [[ $included == platform/*/* ]]; then
      wrong "$entry" "only platform/, tests/ and bench/ name a platform implementation"
    fi
  done < <(includes_under "$folder")
}

app_allowed=(app/ controller/ platform/qt/ platform/)
for s in "${subsystems[@]}"; do
  app_allowed+=("$s/")
done
check_folder app "${app_allowed[@]}"
# app/ may name the toolkit's adapters, no platform's folder.
while IFS= read -r entry; do
  included="${entry##*:}"
  if [[ $included == platform/*/* && $included != platform/qt/* ]]; then
    wrong "$entry" "only platform/, tests/ and bench/ name a platform's folder"
  fi
done < <(includes_under app)

for s in "${subsystems[@]}"; do
  check_folder "$s" "$s/" controller/ platform/
  check_interfaces "$s"
done
check_folder controller controller/ platform/
check_interfaces controller

# platform/ itself: the interfaces, then each implementation folder.
while IFS= read -r entry; do
  file="${entry%%:*}"
  included="${entry##*:}"
  [[ $included == */* ]] || continue
  if [[ $file =~ $platform_interfaces ]]; then
    [[ $included =~ $platform_interfaces ]] || wrong "$entry" "a platform interface includes only platform interfaces"
  elif [[ $file == platform/qt/* ]]; then
    [[ $included =~ $platform_interfaces || $included == platform/qt/* ]] ||
      wrong "$entry" "platform/qt/ includes only platform interfaces and its own folder"
  else
    implementation="$(dirname "$file")"
    [[ $included =~ $platform_interfaces || $included == "$implementation/"* ||
      $included == platform/qt/* ]] ||
      wrong "$entry" "$implementation/ includes only platform interfaces, its own folder and platform/qt/"
  fi
done < <(includes_under platform)

# Nothing but app/ and tests/ includes app/.
for folder in controller platform bench "${subsystems[@]}"; do
  [[ -d $folder ]] || continue
  while IFS= read -r entry; do
    [[ ${entry##*:} == app/* ]] && wrong "$entry" "only app/ and tests/ include app/"
  done < <(includes_under "$folder")
done

# tests/support/ and bench/: no generated header of app/. Lists the includes
# without a folder as "file:line:included".
for folder in tests/support bench; do
  [[ -d $folder ]] || continue
  while IFS= read -r entry; do
    included="${entry##*:}"
    [[ $included == */* ]] && continue
    file="${entry%%:*}"
    [[ -e "$(dirname "$file")/$included" ]] ||
      wrong "$entry" "$folder/ includes no generated header of app/ (only files beside it go without a folder)"
  done < <(includes_under "$folder")
done

if ((status == 0)); then echo "layering: every include runs downwards"; fi
exit "$status"
