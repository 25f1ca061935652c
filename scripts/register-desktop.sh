#!/usr/bin/env bash
# Makes Larkspan the handler of larkspan:// links for the current user (Linux
# desktops): installs a .desktop entry that starts the built program (or the
# one given as the first argument) and registers it for the link scheme.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-${LARKSPAN_BUILD_DIR:-$root/build}/larkspan}"
if [[ ! -x "$exe" ]]; then
  echo "No program at $exe: build it first (bash scripts/build.sh) or pass its path." >&2
  exit 1
fi
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
# Characters that the Exec key would need escaped are not worth supporting.
if [[ "$exe" == *[\"\`\$\\]* ]]; then
  echo "The program's path must not contain \", \`, \$ or \\: $exe" >&2
  exit 1
fi

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/256x256/apps"
mkdir -p "$apps" "$icons"
cp "$root/assets/images/icon.png" "$icons/larkspan.png"
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec="%s" %%u\n' "$exe" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$root/packaging/larkspan.desktop" > "$apps/larkspan.desktop"

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default larkspan.desktop x-scheme-handler/larkspan
else
  # What xdg-mime would write: the default handler in the user's mimeapps.list.
  list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
  mkdir -p "$(dirname "$list")"
  touch "$list"
  awk -v entry="x-scheme-handler/larkspan=larkspan.desktop" '
    /^x-scheme-handler\/larkspan=/ { next }
    { print }
    /^\[Default Applications\]$/ && !done { print entry; done = 1 }
    END { if (!done) { print "[Default Applications]"; print entry } }
  ' "$list" > "$list.new"
  mv "$list.new" "$list"
fi
echo "larkspan:// links now open $exe (entry: $apps/larkspan.desktop)."
