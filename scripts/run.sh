#!/usr/bin/env bash
# Installs what is missing, builds the program alone, and launches Larkspan
# (arguments go to the program).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${LARKSPAN_BUILD_DIR:-$root/build}"
# A folder configured before keeps its settings; a new one leaves out the
# tests and benchmarks, whose packages this script does not install.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target larkspan -j"$(nproc)"
exec "$build/larkspan" "$@"
