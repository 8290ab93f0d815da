#!/bin/bash
# Installs what is missing, builds everything and runs every test: the plain
# build (every warning an error, into ${BUILD_DIR:-build}) with all its tests,
# then the tests that need no Wine runtime again, built with AddressSanitizer
# and UndefinedBehaviorSanitizer (into ${SANITIZED_BUILD_DIR:-<build>-asan}).
# The two builds run side by side. Exits non-zero on any failure; ends with
# ctest's summaries.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" test
build="${BUILD_DIR:-$root/build}"
sanitized="${SANITIZED_BUILD_DIR:-$build-asan}"
cores="$(nproc)"

# The sanitized build takes half the cores beside the plain one; its output
# goes to a log that is shown when it fails.
mkdir -p "$sanitized"
BUILD_DIR="$sanitized" JOBS=$(((cores + 1) / 2)) "$root/scripts/build.sh" --sanitized \
  >"$sanitized/build.log" 2>&1 &
sanitized_build=$!
status=0
BUILD_DIR="$build" "$root/scripts/build.sh" || status=$?
if ! wait "$sanitized_build"; then
  tail -n 100 "$sanitized/build.log" >&2
  echo "The sanitized build failed; its whole output: $sanitized/build.log" >&2
  status=1
fi
((status == 0)) || exit "$status"

ctest --test-dir "$build" --output-on-failure -j"$cores" --timeout 900 || status=$?

echo "----- under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitized) -----"
# Any finding fails its test: undefined behaviour ends the program (the build
# has -fno-sanitize-recover), and AddressSanitizer, its leak check included,
# exits non-zero.
ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$sanitized" --output-on-failure -j"$cores" --timeout 300 || status=$?
exit "$status"
