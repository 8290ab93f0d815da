#!/bin/bash
# The start script's check whether the prefix runs the program files this
# bundle ships, and the update that follows when it does not.
#
#   tovimar_bench_update_check [ROUNDS]
#
# The check is the start script's own function, program_update_needed (the
# built bundle's startwine.sh, sourced, defines it and does nothing else),
# run ROUNDS times (default 2000) in one shell against a prefix made from
# the bundle's template; reported per check, beside the
# cost of starting a shell once (what a check in a program of its own would
# cost at least). Then the update: the prefix builder bringing that prefix
# from another record to this bundle's (every program file copied), median of
# 5. Target: the check at most 5 ms.
set -euo pipefail

bundle="@TOVIMAR_BUNDLE_DIR@"
rounds=${1:-2000}
script="$bundle/Contents/Resources/startwine.sh"
builder="$bundle/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix"
template="$bundle/Contents/Resources/wineprefix"

work="$(mktemp -d "${TMPDIR:-/tmp}/tovimar-bench-update.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/home"
runtime="$bundle/Contents/Frameworks/Wine.bundle/Contents/Resources"
export TOVIMAR_WINE_RUNTIME="$runtime" TOVIMAR_REGISTRY_TOOL="$bundle/Contents/MacOS/tovimar-registry"
HOME="$work/home" "$builder" "$template" "$work/prefix" com.tovimar.bench >/dev/null

# The loop counts the updates the check asks for.
per_check_us="$(bash -c '
  source "$1" || exit 1
  declare -F program_update_needed >/dev/null || { echo "no update check in $1" >&2; exit 1; }
  program_update_needed "$2" "$3"
  needed=0
  start=$EPOCHREALTIME
  for ((i = 0; i < $4; i++)); do
    if program_update_needed "$2" "$3"; then needed=$((needed + 1)); fi
  done
  end=$EPOCHREALTIME
  ((needed == 0)) || { echo "the check asked for $needed updates of an up-to-date prefix" >&2; exit 1; }
  echo "$(( (${end/./} - ${start/./}) / $4 ))"
' check "$script" "$template" "$work/prefix" "$rounds")"

shell_start_us=0
start=$EPOCHREALTIME
for ((i = 0; i < 50; i++)); do bash -c ':'; done
end=$EPOCHREALTIME
shell_start_us=$(((${end/./} - ${start/./}) / 50))

update_ms=()
for ((i = 0; i < 5; i++)); do
  printf 'tovimar program manifest 1\ndigest %s\n' "$(printf '0%.0s' {1..64})" >"$work/prefix/program.manifest"
  start=$EPOCHREALTIME
  HOME="$work/home" "$builder" --update "$template" "$work/prefix" com.tovimar.bench >/dev/null
  end=$EPOCHREALTIME
  update_ms+=($(((${end/./} - ${start/./}) / 1000)))
done
mapfile -t sorted < <(printf '%s\n' "${update_ms[@]}" | sort -n)
files=$(($(wc -l <"$template/program.manifest") - 2))
bytes=$(awk 'NR > 2 { s += $2 } END { print s + 0 }' "$template/program.manifest")

printf 'update check (prefix up to date), %d rounds: %d us per check\n' "$rounds" "$per_check_us"
printf 'a shell started once, for comparison:    %d us\n' "$shell_start_us"
printf 'update of %d program files (%d bytes), median of 5: %d ms\n' "$files" "$bytes" "${sorted[2]}"
