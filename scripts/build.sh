#!/bin/bash
# Configures and builds the launcher with its bundle, tests and benchmarks
# into ${BUILD_DIR:-build}, with every warning an error.
#
# Usage: build.sh [--launcher-only | --sanitized]
#   --launcher-only  only the launcher and its bundle, without tests and
#                    benchmarks, into ${BUILD_DIR:-build-launcher}
#   --sanitized      the test programs that run under AddressSanitizer and
#                    UndefinedBehaviorSanitizer (no bundle, no benchmarks),
#                    into ${BUILD_DIR:-build-asan}
# JOBS sets the number of parallel compile jobs (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

everything=ON
bench=ON
options=(-DTOVIMAR_WERROR=ON)
target=()
default_build="$root/build"
case "${1:-}" in
  "") ;;
  --launcher-only)
    everything=OFF
    bench=OFF
    options=()
    default_build="$root/build-launcher"
    ;;
  --sanitized)
    bench=OFF
    options=(-DTOVIMAR_SANITIZE=ON)
    target=(--target tovimar_sanitized_tests)
    default_build="$root/build-asan"
    ;;
  *)
    echo "usage: $0 [--launcher-only | --sanitized]" >&2
    exit 2
    ;;
esac

build="${BUILD_DIR:-$default_build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DTOVIMAR_BUILD_TESTS="$everything" -DTOVIMAR_BUILD_BENCH="$bench" "${options[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" "${target[@]}"
