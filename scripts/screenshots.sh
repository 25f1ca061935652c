#!/usr/bin/env bash
# Saves pictures of the main window (empty, and with a task in every state:
# waiting, parsing, downloading, retrying, recording, merging, completed,
# failed), both dialogs, every question and warning box, the context menus,
# a tool tip and the folder chooser, in Chinese and in English, as PNG files.
#   scripts/screenshots.sh [output-folder]     (default: <build>/screenshots)
# BUILD_DIR picks the build folder (default: build). Each language runs in
# its own Xvfb session of SCREEN (default 1366x768, a small laptop's) without
# a compositing manager, as on a plain X11 desktop; COMPOSITOR=1 runs one, so
# the translucent windows blend onto the desktop with their shadows. The
# pictures in packaging/screenshots are the body_* ones of a run with
# COMPOSITOR=1 SCREEN=1280x900.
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
cmake --build "$BUILD_DIR" --target screenshot_driver -j"${JOBS:-2}" >/dev/null

SCREEN="${SCREEN:-1366x768}"
for lang in zh_CN en_US; do
  # A scratch home: the driver's settings and downloads never touch the user's.
  scratch="$(mktemp -d)"
  if [ "${COMPOSITOR:-0}" = 1 ]; then
    run='xcompmgr -n & comp=$!; sleep 1; "$0" "$1" "$2"; status=$?; kill $comp; exit $status'
  else
    run='"$0" "$1" "$2"'
  fi
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u QT_QPA_PLATFORM HOME="$scratch" LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 ${SCREEN}x24" bash -c "$run" \
    "$BUILD_DIR/tools/screenshot_driver" "$OUT" "$lang"
  rm -rf "$scratch"
done
