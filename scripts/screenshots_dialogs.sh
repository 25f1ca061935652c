#!/usr/bin/env bash
# Saves pictures of the new download dialog and the settings dialog in both
# languages (Chinese and English) as PNG files.
#   scripts/screenshots_dialogs.sh [output-folder]     (default: <build>/screenshots)
# BUILD_DIR picks the build folder (default: build). The dialogs are rendered
# offscreen with their translucency and shadow over the main window's colours,
# so no X server or compositor is needed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD_DIR/screenshots}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

bash "$ROOT/scripts/install-deps.sh" --screenshots
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" --target dialog_screenshots -j"${JOBS:-2}" >/dev/null

# A scratch home, so the settings file that the dialogs read is not the user's.
SCRATCH_HOME="$(mktemp -d)"
trap 'rm -rf "$SCRATCH_HOME"' EXIT

env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$SCRATCH_HOME" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  "$BUILD_DIR/tools/dialog_screenshots" "$OUT"

ls -1 "$OUT"/new_download_*.png "$OUT"/settings*.png "$OUT"/question_*.png
