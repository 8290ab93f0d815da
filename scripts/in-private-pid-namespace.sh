#!/bin/bash
# Runs a command as PID 1 of a PID namespace of its own, with a /proc of its
# own, so that it sees no process outside the namespace and can signal none.
# Every process left in the namespace ends with the command.
#
# Usage: in-private-pid-namespace.sh COMMAND [ARGUMENT...]
#
# As root the namespace is made directly; otherwise inside a user namespace,
# where the system allows one. Exits 77 (a skipped test to ctest) where it
# allows neither.
set -u
for how in "" "--user --map-root-user"; do
  # shellcheck disable=SC2086 # the options are words on purpose
  if unshare $how --pid --fork --mount-proc true 2>/dev/null; then
    # shellcheck disable=SC2086
    exec unshare $how --pid --fork --mount-proc --kill-child "$@"
  fi
done
echo "in-private-pid-namespace.sh: this system makes no PID namespace for us" >&2
exit 77
