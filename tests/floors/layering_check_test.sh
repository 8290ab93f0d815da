#!/bin/bash
# The layering check finds each kind of include that runs the wrong way: in
# a copy of the tree's sources, one wrong include at a time is put at the top
# of a file, and the check must fail and name that file and include. The
# copy without changes passes.
#
# Usage: layering_check_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
check="$source_dir/scripts/check-layering.sh"

copy="$(mktemp -d "${TMPDIR:-/tmp}/tovimar-layering.XXXXXX")"
trap 'rm -rf "$copy"' EXIT
folders=(app controller platform wine supervision maintenance install microphone sharing
  tests/support bench)
(cd "$source_dir" && find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  tar --null -T - -cf -) | tar -xf - -C "$copy"

if ! "$check" "$copy" >/dev/null; then
  echo "the unchanged copy does not pass"
  "$check" "$copy"
  exit 1
fi

# file                                      wrong include
cases=(
  "app/main.cpp                             platform/linux/display_x11.h"
  "app/main_window.cpp                      tests/support/doubles.h"
  "controller/console.cpp                   supervision/process_finder.h"
  "controller/console.cpp                   platform/linux/pipe_posix.h"
  "supervision/process_finder.cpp           microphone/recorder_choice.h"
  "wine/locations.cpp                       platform/qt/controls_qt.h"
  "wine/locations.cpp                       app/main_window.h"
  "platform/task.h                          platform/qt/main_queue_qt.h"
  "platform/qt/alerts_qt.cpp                platform/linux/pipe_posix.h"
  "platform/linux/pipe_posix.cpp            controller/pid_list.h"
  "bench/console_ingest/console_ingest.cpp  ui_main_window.h"
  "bench/console_ingest/console_ingest.cpp  app/main_window.h"
  "tests/support/controller_rig.cpp         ui_main_window.h"
)

failures=0
for entry in "${cases[@]}"; do
  read -r file included <<<"$entry"
  target="$copy/$file"
  cp "$target" "$target.orig"
  { printf '#include "%s"\n' "$included"; cat "$target.orig"; } >"$target"
  status=0
  output="$("$check" "$copy" 2>&1)" || status=$?
  mv "$target.orig" "$target"
  if ((status != 1)) || [[ $output != *"$file:1 includes \"$included\""* ]]; then
    echo "not found: $file including \"$included\" (status $status)"
    printf '%s\n' "$output"
    failures=$((failures + 1))
  fi
done

if ((failures > 0)); then exit 1; fi
echo "layering check: every wrong include found (${#cases[@]} kinds)"
