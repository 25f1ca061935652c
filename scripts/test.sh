#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test; CI runs exactly this. Further arguments go to CMake's configure
# step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" -DLARKSPAN_WERROR=ON "$@"
cd "${LARKSPAN_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)"
