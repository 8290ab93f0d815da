#!/bin/bash
# Builds the benchmarks and runs every one of them: each executable named
# tovimar_bench_* under ${BUILD_DIR:-build}/bench, in name order. Without a
# display the benchmarks run on Qt's off-screen platform. Exits non-zero when a
# benchmark fails to run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DTOVIMAR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  export QT_QPA_PLATFORM=offscreen
fi

mapfile -t benches < <(find "$build/bench" -type f -name 'tovimar_bench_*' -perm -u+x | sort)
if ((${#benches[@]} == 0)); then
  echo "No benchmarks found under $build/bench" >&2
  exit 1
fi

status=0
for bench in "${benches[@]}"; do
  echo "===== $(basename "$bench")"
  "$bench" || { echo "$(basename "$bench") failed with status $?" >&2; status=1; }
done
exit "$status"
