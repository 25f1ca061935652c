#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Arguments
# go to CMake's configure step (CI passes -DLARKSPAN_WERROR=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$@"
cd "${LARKSPAN_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)"
