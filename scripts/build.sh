#!/bin/bash
# Configures and builds the launcher with its bundle, tests and benchmarks
# into ${BUILD_DIR:-build}.
#
# Usage: build.sh [--launcher-only]
#   --launcher-only  only the launcher and its bundle, without tests and
#                    benchmarks, into ${BUILD_DIR:-build-launcher}
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

everything=ON
default_build="$root/build"
case "${1:-}" in
  "") ;;
  --launcher-only)
    everything=OFF
    default_build="$root/build-launcher"
    ;;
  *)
    echo "usage: $0 [--launcher-only]" >&2
    exit 2
    ;;
esac

build="${BUILD_DIR:-$default_build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DTOVIMAR_BUILD_TESTS="$everything" -DTOVIMAR_BUILD_BENCH="$everything" >/dev/null
cmake --build "$build" -j"$(nproc)"
