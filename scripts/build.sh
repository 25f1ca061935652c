#!/usr/bin/env bash
# Installs what is missing, then configures and builds the program, its tests
# and benchmarks into build/ (or $LARKSPAN_BUILD_DIR). Arguments go to CMake's
# configure step (e.g. -DLARKSPAN_WERROR=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --tests
build="${LARKSPAN_BUILD_DIR:-$root/build}"
# The configure step's output is shown only when it fails: what it found
# before the error often says why.
if ! configured="$(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLARKSPAN_BUILD_TESTS=ON -DLARKSPAN_BUILD_BENCH=ON -DLARKSPAN_WERROR=OFF "$@" 2>&1)"; then
  echo "$configured" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)"
