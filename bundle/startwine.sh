#!/bin/bash
# Starts the application's Windows program with the Wine runtime inside the
# application bundle, and stays until Wine has ended.
#
# Usage: startwine.sh [-d CHANNELS] [-v]
#   -d CHANNELS  Wine debug channels for this run (WINEDEBUG)
#   -v           say each step on standard output
#
# Standard output: the steps and "Starting ...". Announcements, each a line
# in one write of its own, go to the launcher's channel, descriptor 3, when
# TOVIMAR_ANNOUNCEMENTS is 3 (else to standard output): "wineerrorpath PATH"
# naming the file that collects Wine's standard error for this run (an
# absolute path without white space; TOVIMAR_WINE_ERROR_LOG when the launcher
# names it), and around the making of the prefix "wineprefixphase making"
# before it, "wineprefixphase ready" after it, or "wineprefixphase failed"
# when it failed. The channel is closed before Wine starts the program, so
# nothing the program prints can pass for an announcement. Standard error:
# why the program cannot be started; the status is then non-zero. Otherwise
# the status is Wine's, and 1 when the program crashed although Wine ended
# with 0.
#
# The launcher resolves everything this script works with and hands it over
# in named environment variables, set for every start (the launcher's
# supervision/start_script_variables.h; an empty value is one the launcher
# found none for, which the script reports in its own words):
#   TOVIMAR_BUNDLE_IDENTIFIER       the bundle identifier (CFBundleIdentifier)
#   TOVIMAR_WINEPREFIX              the Wine prefix
#   TOVIMAR_WINE_RUNTIME            the Wine runtime's folder (bin/wine)
#   TOVIMAR_PREFIX_TEMPLATE         the prefix template the builder copies
#   TOVIMAR_PREFIX_BUILDER          the prefix builder (makeprefix)
#   TOVIMAR_REGISTRY_TOOL           the bundle's tovimar-registry, which
#                                   edits the registry files for this script
#                                   and the builder
#   TOVIMAR_PROGRAM                 the program's Unix path in the prefix, as
#                                   the launcher found it there (letter case
#                                   as Windows ignores it) or will find it
#                                   once the prefix is made from the template
#   TOVIMAR_PROGRAM_DIRECTORY       the program's folder, Wine's working one
#   TOVIMAR_PROGRAM_ARGUMENT_COUNT  the number N of the program's arguments,
#   TOVIMAR_PROGRAM_ARGUMENT_1..N   each one as it stands
# and, only where TOVIMAR_WINEPREFIX is empty, why the launcher found no
# place for the prefix:
#   TOVIMAR_NO_PREFIX_REASON        e.g. "there is no data folder for the
#                                   prefix"
# A start without one of them is refused on standard error. The prefix is
# made with the builder when missing, and refreshed when it was not made for
# the bundle's Wine runtime. A prefix whose program files are not the ones
# this bundle ships (its record of them, program.manifest, differs from the
# template's) is brought up to date by the builder first ("Updating Tovimar
# in the Wine prefix..."), inside the same announcements as the making.
#
# TOVIMAR_DESKTOP_DPI, when the launcher sets it, is the desktop's scale in
# dots per inch: the prefix's LogPixels follows it before Wine starts, unless
# the user has set another since this script last wrote it (the value written
# is kept in the prefix's desktop-dpi file). The registry file is changed only
# while no Wine server runs for the prefix, which would write its own copy
# over it. The bundle's registry tool (TOVIMAR_REGISTRY_TOOL) does that.
#
# The script runs as the leader of a process group of its own (it starts
# itself again through setsid when it is not one), so everything it starts
# for the program (Wine's loader, the program, the processes the program
# starts) is in that group, and nothing else: Wine's server leaves it for a
# session of its own, and other programs of the prefix were started by other
# starts. Asked to terminate (SIGTERM: the launcher's Cancel, or the next
# start), the script ends that group before it exits.
#
# Sourced (`source startwine.sh`), the script only defines
# program_update_needed and returns: the benchmark of the update check runs
# that function.
set -uo pipefail

# Whether the prefix PREFIX lacks the program's files as the bundle ships
# them in the template TEMPLATE: the records of them (program.manifest)
# differ in their first two lines, the format and "digest ...", and the
# template has one.
program_update_needed() {
  local shipped_format="" shipped_digest="" installed_format="" installed_digest=""
  { IFS= read -r shipped_format && IFS= read -r shipped_digest; } <"$1/program.manifest" 2>/dev/null
  { IFS= read -r installed_format && IFS= read -r installed_digest; } <"$2/program.manifest" 2>/dev/null
  [[ -n $shipped_digest && ($installed_format != "$shipped_format" || $installed_digest != "$shipped_digest") ]]
}
if [[ ${BASH_SOURCE[0]} != "$0" ]]; then return 0; fi

# The fields of /proc/PID/stat after the command's name: state, parent,
# process group, ...
own_process_group() {
  local stat
  stat="$(</proc/$$/stat)" || return 1
  local -a fields
  read -r -a fields <<<"${stat##*) }"
  [[ ${fields[2]:-} == "$$" ]]
}
if [[ -r /proc/$$/stat ]] && ! own_process_group; then
  exec setsid -w -- "${BASH_SOURCE[0]}" "$@"
fi

readonly me="startwine.sh"

# The announcement channel (see the header).
announcements=1
if [[ ${TOVIMAR_ANNOUNCEMENTS:-} == 3 ]] && { : >&3; } 2>/dev/null; then announcements=3; fi
announce() {
  printf '%s\n' "$1" >&"$announcements"
}
# A debug run can write gigabytes; the log keeps the first part.
readonly log_cap_bytes=$((32 * 1024 * 1024))
readonly logs_kept=5

verbose=0

usage() {
  printf 'usage: %s [-d CHANNELS] [-v]\n' "$me" >&2
  exit 2
}

fail() {
  printf '%s: %s\n' "$me" "$1" >&2
  exit 1
}

say() {
  if ((verbose)); then printf '%s\n' "$1"; fi
}

# Makes the prefix's LogPixels follow the desktop's DPI (see the header) with
# the bundle's registry tool, which says what it did.
follow_desktop_dpi() {
  local dpi=$1 outcome
  outcome="$("$TOVIMAR_REGISTRY_TOOL" dpi "$WINEPREFIX" "$dpi" 2>&1)" || {
    printf '%s: the desktop scale could not be applied: %s\n' "$me" "$outcome" >&2
    return 0
  }
  case $outcome in
    "not a DPI") say "Desktop scale ignored, not a DPI: $dpi" ;;
    "server runs") say "Desktop scale not applied now: a Wine server runs for the prefix" ;;
    "user "*) say "Desktop scale: keeping the DPI the user set (${outcome#user })" ;;
    "set "*) say "Desktop scale: the prefix's DPI is now $dpi" ;;
  esac
}

# Copies standard input into FILE up to the cap, then reads on to the end
# without keeping anything, so Wine never writes into a closed pipe. Unbuffered,
# so a follower of the log sees each line as Wine writes it.
capped_log() {
  stdbuf -o0 head -c "$log_cap_bytes" >"$1"
  if IFS= read -r -n 1 -d '' _; then
    printf '\n[%s: log cut at %d bytes]\n' "$me" "$log_cap_bytes" >>"$1"
    cat >/dev/null
  fi
}

while getopts ':d:v' option; do
  case $option in
    d) export WINEDEBUG="$OPTARG" ;;
    v) verbose=1 ;;
    :) printf '%s: option -%s needs a value\n' "$me" "$OPTARG" >&2; usage ;;
    *) printf '%s: unknown option -%s\n' "$me" "$OPTARG" >&2; usage ;;
  esac
done
shift $((OPTIND - 1))
if (($#)); then
  printf '%s: unexpected argument: %s\n' "$me" "$1" >&2
  usage
fi

[[ -n ${HOME:-} ]] || fail "HOME is not set"

# What the launcher has resolved (see the header). Each is set for every
# start; an empty one is one the launcher found none for.
readonly needed_variables=(TOVIMAR_BUNDLE_IDENTIFIER TOVIMAR_WINEPREFIX TOVIMAR_WINE_RUNTIME
  TOVIMAR_PREFIX_TEMPLATE TOVIMAR_PREFIX_BUILDER TOVIMAR_REGISTRY_TOOL TOVIMAR_PROGRAM
  TOVIMAR_PROGRAM_DIRECTORY TOVIMAR_PROGRAM_ARGUMENT_COUNT)
for variable in "${needed_variables[@]}"; do
  [[ -v $variable ]] || fail "$variable is not set; the launcher sets it for each start"
done

# This script is BUNDLE/Contents/Resources/startwine.sh; the bundle is named
# in what it says.
self="$(readlink -f "${BASH_SOURCE[0]}")" || fail "cannot find my own location"
bundle="$(dirname "$(dirname "$(dirname "$self")")")"
info="$bundle/Contents/Info.plist"
say "Bundle: $bundle"

bundleid=$TOVIMAR_BUNDLE_IDENTIFIER
[[ -n $bundleid ]] || fail "no CFBundleIdentifier in $info"
# The launcher forms no prefix from an identifier that cannot name a folder,
# or without a data folder, and says which.
[[ -n $TOVIMAR_WINEPREFIX ]] ||
  fail "no place for the Wine prefix: ${TOVIMAR_NO_PREFIX_REASON:-the bundle identifier (CFBundleIdentifier) cannot name a folder, or there is no data folder: $bundleid}"
say "Bundle identifier: $bundleid"

runtime=$TOVIMAR_WINE_RUNTIME
[[ -n $runtime ]] || fail "Wine is missing: no bin/wine in a Wine.bundle of $bundle"
wine="$runtime/bin/wine"
[[ -x $wine ]] || fail "Wine is not executable: $wine"
say "Wine runtime: $runtime"

export WINEUSRPATH="$runtime"
export WINEPATH="$runtime/bin"
export PATH="$runtime/bin${PATH:+:$PATH}"
export DYLD_FALLBACK_LIBRARY_PATH="/usr/lib:$runtime/lib${DYLD_FALLBACK_LIBRARY_PATH:+:$DYLD_FALLBACK_LIBRARY_PATH}"
export LD_LIBRARY_PATH="$runtime/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export FREETYPE_PROPERTIES="truetype:interpreter-version=35"
export WINEARCH=win64
export WINEPREFIX="$TOVIMAR_WINEPREFIX"
COMPUTERNAME="$(uname -n)"
export COMPUTERNAME
say "Wine prefix: $WINEPREFIX"
if [[ -n ${WINEDEBUG:-} ]]; then say "Wine debug channels: $WINEDEBUG"; fi

# The prefix is made, or refreshed, first; the launcher learns when that
# begins and how it ends from three lines of their own ("wineprefixphase
# making", "ready", "failed"), so the time it takes is not counted as the
# program's start. "failed" goes to standard error after the builder's
# reasons, so a reader of that stream has the reasons first.
prefix_failed() {
  printf '%s: %s\n' "$me" "$1" >&2
  if ((announcements == 3)); then announce 'wineprefixphase failed'; else printf 'wineprefixphase failed\n' >&2; fi
  exit 1
}

# The bundle's prefix builder, into `builder`; its absence fails the
# prefix's phase.
find_builder() {
  builder=$TOVIMAR_PREFIX_BUILDER
  [[ -n $builder && -f $builder ]] ||
    prefix_failed "the prefix builder is missing in $bundle/Contents/Frameworks/Winetricks.bundle"
}
template=$TOVIMAR_PREFIX_TEMPLATE

# A prefix is ready when its "version" file names the runtime's version and
# Wine leaves its updates to that file (its update stamp says "disable"). One
# without the file had its configuration reset by the launcher, one with
# another version was made by another runtime, one with a stamp of its own
# would be updated by Wine in the program's start: the builder refreshes
# them in place.
[[ -f $runtime/version ]] || fail "the Wine runtime has no version record: $runtime/version"
runtime_version="$(<"$runtime/version")"
prefix_version=""
update_stamp=""
if [[ -f $WINEPREFIX/version ]]; then prefix_version="$(<"$WINEPREFIX/version")"; fi
if [[ -f $WINEPREFIX/.update-timestamp ]]; then update_stamp="$(<"$WINEPREFIX/.update-timestamp")"; fi
if [[ ! -e $WINEPREFIX || $prefix_version != "$runtime_version" || $update_stamp != disable ]]; then
  announce 'wineprefixphase making'
  find_builder
  if [[ -e $WINEPREFIX ]]; then
    say "Refreshing the Wine configuration with $builder"
    "$builder" --refresh "$template" "$WINEPREFIX" "$bundleid" 3>&- ||
      prefix_failed "the Wine configuration could not be refreshed: $WINEPREFIX"
  else
    say "Making the Wine prefix with $builder"
    if ! "$builder" "$template" "$WINEPREFIX" "$bundleid" 3>&- || [[ ! -f $WINEPREFIX/version ]]; then
      prefix_failed "the Wine prefix could not be made: $WINEPREFIX"
    fi
  fi
  announce 'wineprefixphase ready'
fi

# The program's files as this bundle ships them.
if program_update_needed "$template" "$WINEPREFIX"; then
  announce 'wineprefixphase making'
  printf 'Updating Tovimar in the Wine prefix...\n'
  find_builder
  "$builder" --update "$template" "$WINEPREFIX" "$bundleid" 3>&- ||
    prefix_failed "Tovimar could not be updated in the Wine prefix: $WINEPREFIX"
  announce 'wineprefixphase ready'
fi

if [[ -n ${TOVIMAR_DESKTOP_DPI:-} ]]; then follow_desktop_dpi "$TOVIMAR_DESKTOP_DPI"; fi

program=$TOVIMAR_PROGRAM
[[ -n $program ]] || fail "no WineProgramPath in $info"
program_dir=$TOVIMAR_PROGRAM_DIRECTORY
say "Program: $program"
[[ -f $program ]] || fail "the program is missing: $program"
# The program's arguments, after its path, each as one argument.
argument_count=$TOVIMAR_PROGRAM_ARGUMENT_COUNT
[[ $argument_count =~ ^(0|[1-9][0-9]{0,4})$ ]] ||
  fail "TOVIMAR_PROGRAM_ARGUMENT_COUNT is not a count: $argument_count"
program_arguments=()
for ((i = 1; i <= argument_count; i++)); do
  variable="TOVIMAR_PROGRAM_ARGUMENT_$i"
  [[ -v $variable ]] || fail "$variable is not set; the launcher sets it for each start"
  program_arguments+=("${!variable}")
done

# One log per run, named by date and process id (or by the launcher); the last
# few runs are kept.
logs="${XDG_STATE_HOME:-$HOME/.local/state}/$bundleid/logs"
if [[ ${TOVIMAR_WINE_ERROR_LOG:-} == /* ]]; then logs="$(dirname -- "$TOVIMAR_WINE_ERROR_LOG")"; fi
if [[ $logs != /* || $logs == *[[:space:]]* ]] || ! mkdir -p -- "$logs" 2>/dev/null; then
  # One folder of this user's in /tmp, used again by every later start; one
  # that is not plainly ours (a link, another owner, writable by others) is
  # passed over for a fresh one.
  logs="/tmp/${bundleid//[^A-Za-z0-9._-]/_}-logs.$(id -u)"
  mkdir -m 700 -- "$logs" 2>/dev/null
  if [[ -L $logs || ! -d $logs || ! -O $logs || -n "$(find "$logs" -maxdepth 0 -perm /022 2>/dev/null)" ]]; then
    logs="$(mktemp -d "/tmp/${bundleid//[^A-Za-z0-9._-]/_}-logs.XXXXXX")" ||
      fail "cannot create a directory for the Wine error log"
  fi
fi
log="$logs/wine-$(date +%Y%m%d-%H%M%S)-$$.log"
if [[ ${TOVIMAR_WINE_ERROR_LOG:-} == "$logs"/* ]]; then log=$TOVIMAR_WINE_ERROR_LOG; fi
: >"$log" || fail "cannot create the Wine error log $log"
old_logs=("$logs"/wine-*.log)
if ((${#old_logs[@]} > logs_kept)); then
  rm -f -- "${old_logs[@]:0:${#old_logs[@]}-logs_kept}"
fi
announce "wineerrorpath $log"

cd -- "$program_dir" || fail "cannot change to the program's directory $program_dir"
if ((${#program_arguments[@]})); then
  printf 'Starting %s with %s, arguments:' "$program" "$wine"
  printf ' %q' "${program_arguments[@]}"
  printf '\n'
else
  printf 'Starting %s with %s\n' "$program" "$wine"
fi
# Ends what this start started (the script's process group) and then the
# script itself. Wine's server is not in the group and stays for the prefix.
# shellcheck disable=SC2317  # called through the trap
end_the_start() {
  trap '' TERM
  kill -TERM -- "-$$" 2>/dev/null
  exit 143
}
# Wine's standard output stays ours; its standard error goes into the log.
# Waited for in the background: a signal's trap runs at once during `wait`,
# never while a command runs in the foreground. The announcement channel is
# closed first: the program never has it.
exec 3>&-
exec 3>&1
("$wine" "$program" "${program_arguments[@]}" 2>&1 1>&3 3>&- | capped_log "$log" 3>&-; exit "${PIPESTATUS[0]}") &
wine_job=$!
trap end_the_start TERM
wait "$wine_job"
status=$?
trap - TERM
exec 3>&-
say "Wine ended with status $status"
# Wine's debugger reports a crash in the log and then ends the program,
# as often as not with status 0; the report tells the crash from a clean end.
if ((status == 0)) && grep -q '^wine: Unhandled ' -- "$log" 2>/dev/null; then
  say "The program crashed (see $log)"
  status=1
fi
exit "$status"
