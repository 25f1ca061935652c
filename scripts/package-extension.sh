#!/usr/bin/env bash
# Builds the browser extension's zip files from browser/:
#   larkspan-chromium-<version>.zip  Chromium, Google Chrome, Edge, Brave (with the manifest's key,
#                                    which fixes the extension's ID)
#   larkspan-firefox-<version>.zip   Firefox 128 and later (no key, background scripts only)
# Usage: scripts/package-extension.sh [OUTDIR]   (default: dist/)
# The version is the project's (CMakeLists.txt); the manifest must carry the same.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SRC="$ROOT/browser"
OUT="${1:-$ROOT/dist}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

version="$(sed -nE 's/^project\(larkspan VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")"
manifest_version="$(sed -nE 's/^  "version": "([^"]+)",$/\1/p' "$SRC/manifest.json")"
if [ -z "$version" ] || [ "$version" != "$manifest_version" ]; then
  echo "browser/manifest.json has version '$manifest_version', CMakeLists.txt '$version': make them equal" >&2
  exit 1
fi
for line in '^  "key": ' '"service_worker": '; do
  if [ "$(grep -cE "$line" "$SRC/manifest.json")" -ne 1 ]; then
    echo "browser/manifest.json: expected one line matching $line" >&2
    exit 1
  fi
done

STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT

# What the extension consists of; documentation and self-checks stay out.
FILES=(manifest.json background.js popup.html popup.css popup.js _locales content icons lib)

stage() {
  mkdir -p "$STAGE/$1"
  (cd "$SRC" && cp -R "${FILES[@]}" "$STAGE/$1/")
}

archive() {
  local dir="$1" zip="$2"
  rm -f "$zip"
  # Fixed times make equal sources give equal archives.
  (cd "$dir" && cmake -E tar cf "$zip" --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- "${FILES[@]}")
  echo "$zip"
}

stage chromium
archive "$STAGE/chromium" "$OUT/larkspan-chromium-$version.zip"

# Firefox ignores the key with a warning and runs background.scripts, so both
# lines go; each sits on a line of its own, followed by another member.
stage firefox
sed -E -e '/^  "key": /d' -e '/"service_worker": /d' "$SRC/manifest.json" >"$STAGE/firefox/manifest.json"
archive "$STAGE/firefox" "$OUT/larkspan-firefox-$version.zip"
