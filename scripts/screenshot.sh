#!/bin/bash
# Makes the README's screenshot, docs/launcher-starting.png: the launcher's
# window during a real start on a virtual display (Xvfb), taken with
# ImageMagick's import once the program's process is up and the launcher
# waits for its window.
#
# Usage: screenshot.sh [OUTPUT.png]
#
# Builds the launcher with its bundle like scripts/run.sh (into
# ${BUILD_DIR:-build-launcher}). The start runs from a copy of the bundle in
# the Applications folder of a home of its own, as a user's installed copy
# runs, so the user's Wine prefix is not touched; the demo program is told to
# wait before it shows its window, and everything the run started is stopped
# at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/xvfb.sh
source "$root/scripts/lib/xvfb.sh"
output="${1:-$root/docs/launcher-starting.png}"
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" --launcher-only
build="${BUILD_DIR:-$root/build-launcher}"
bundle="$build/Tovimar.app"

work="$(mktemp -d /tmp/tovimar-screenshot.XXXXXX)"
home="$work/home"
prefix="$home/.local/share/com.tovimar.launcher"
xvfb_pid=""
launcher_pid=""
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  if [[ -n "$launcher_pid" ]]; then
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
  local server
  server="$(find "$bundle/Contents/Frameworks/Wine.bundle" -path '*/bin/wineserver' | head -n1)"
  if [[ -n "$server" && -d "$prefix" ]]; then
    WINEPREFIX="$prefix" "$server" -k 2>/dev/null || true
  fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work" || exit 1
display="$xvfb_display"

mkdir -p "$home/Applications"
mkdir -m 700 "$work/runtime"
cp -a "$bundle" "$home/Applications/"
env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u WAYLAND_DISPLAY \
  HOME="$home" DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
  TOVIMAR_DEMO_MODE=delay:60 \
  "$home/Applications/Tovimar.app/Contents/MacOS/tovimar" --quit-when-done \
  --console-log "$work/console.txt" >"$work/stdout.txt" 2>&1 &
launcher_pid=$!

# The program's process is up; a few of the supervisor's marks follow.
started=""
for _ in $(seq 1 1200); do
  if grep -q 'Tovimar process has started' "$work/console.txt" 2>/dev/null; then
    started=yes
    break
  fi
  sleep 0.1
done
if [[ -z "$started" ]]; then
  echo "The start did not get to the program:" >&2
  cat "$work/console.txt" "$work/stdout.txt" >&2 2>/dev/null || true
  exit 1
fi
sleep 3

window="$(DISPLAY="$display" xwininfo -root -tree | awk '/"Tovimar Launcher"/ { print $1; exit }')"
if [[ -z "$window" ]]; then
  echo "The launcher's window is not on the display" >&2
  exit 1
fi
mkdir -p "$(dirname "$output")"
import -display "$display" -window "$window" "$output"
echo "Wrote $output"
