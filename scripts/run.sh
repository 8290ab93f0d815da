#!/bin/bash
# Installs what is missing, builds the launcher with its bundle (no tests, no
# benchmarks, in ${BUILD_DIR:-build-launcher}) and starts it.
#
# With a display the launcher opens its window as usual. Without one it runs a
# start on a virtual display (Xvfb), prints the console transcript and exits
# with the outcome: 0 when the program's window came on screen, 1 otherwise
# (3 when another launcher of the same bundle is running).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/xvfb.sh
source "$root/scripts/lib/xvfb.sh"
"$root/scripts/install-deps.sh" run
"$root/scripts/build.sh" --launcher-only
build="${BUILD_DIR:-$root/build-launcher}"
bundle="$build/Tovimar.app"
launcher="$bundle/Contents/MacOS/tovimar"

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$launcher" "$@"
fi

work="$(mktemp -d)"
xvfb_pid=""
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  # The launcher leaves the program running when it quits; on a virtual
  # display nobody can use it, so stop Wine and the display with the run.
  local server
  server="$(find "$bundle/Contents/Frameworks/Wine.bundle" -path '*/bin/wineserver' | head -n1)"
  if [[ -n "$server" ]]; then
    WINEPREFIX="${XDG_DATA_HOME:-$HOME/.local/share}/com.tovimar.launcher" "$server" -k 2>/dev/null || true
  fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work" || exit 1
DISPLAY="$xvfb_display"
export DISPLAY

status=0
"$launcher" --quit-when-done --console-log "$work/console.txt" "$@" >"$work/stdout.txt" 2>&1 || status=$?
echo "----- console -----"
cat "$work/console.txt"
echo
echo "----- exit status $status -----"
exit "$status"
