#!/bin/bash
# Runs a command with a small file system of its own: a tmpfs of SIZE (such
# as 4m) in a mount namespace of the command's own, at the folder that
# TOVIMAR_SMALL_DISK names in its environment. Nobody outside the command
# sees it, and it goes with the command; so a test can fill a disk without
# filling the machine's.
#
# Usage: with-a-small-disk.sh SIZE COMMAND [ARGUMENT...]
#
# As root the namespace is made directly; otherwise inside a user namespace,
# where the system allows one. Exits 77 (a skipped test to ctest) where it
# allows neither.
set -u
if (($# < 2)); then
  echo "usage: $0 SIZE COMMAND [ARGUMENT...]" >&2
  exit 2
fi
size="$1"
shift
folder="$(mktemp -d "${TMPDIR:-/tmp}/tovimar-small-disk.XXXXXX")" || exit 1
trap 'rmdir -- "$folder"' EXIT
for how in "" "--user --map-root-user"; do
  # shellcheck disable=SC2086 # the options are words on purpose
  if unshare $how --mount --propagation private true 2>/dev/null; then
    # shellcheck disable=SC2086,SC2016 # the inner script expands its own words
    TOVIMAR_SMALL_DISK="$folder" unshare $how --mount --propagation private /bin/sh -c \
      'mount -t tmpfs -o "size=$1" tovimar-small-disk "$TOVIMAR_SMALL_DISK" || exit 77
       shift
       exec "$@"' sh "$size" "$@"
    exit $?
  fi
done
echo "with-a-small-disk.sh: this system makes no mount namespace for us" >&2
exit 77
