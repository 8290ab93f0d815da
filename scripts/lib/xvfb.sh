# shellcheck shell=bash disable=SC2034  # xvfb_pid and xvfb_display are for the caller
# Starts a private X server for a script: Xvfb on a display it picks itself,
# no TCP, and -noreset, since a server that resets when its last client leaves
# could do so between two connections of the launcher. Its display file and
# log go into the folder WORK.
#
#   start_xvfb WORK
#
# Sets xvfb_pid and xvfb_display (":N"); returns 1, after showing the server's
# log on standard error, when it did not come up within 30 s. The caller ends
# the server with stop_xvfb (which does nothing when none was started).
start_xvfb() {
  local work=$1
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$work/display" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  xvfb_display=":$(head -n1 "$work/display")"
}

# Ends the server start_xvfb started, and waits for it.
stop_xvfb() {
  if [[ -n ${xvfb_pid:-} ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
