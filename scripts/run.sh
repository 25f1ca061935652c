#!/usr/bin/env bash
# Installs what is missing, builds, and launches Larkspan (arguments go to the program).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
exec "${LARKSPAN_BUILD_DIR:-$root/build}/larkspan" "$@"
