#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
cd "${LARKSPAN_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)"
