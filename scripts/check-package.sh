#!/usr/bin/env bash
# Makes the Debian package from an existing build and checks it as a user of
# a fresh machine would meet it: lintian reports no error; the menu entry and
# the AppStream data validate; it installs with apt-get; /usr/bin/larkspan
# and /usr/bin/larkspan-dl print their versions; the browsers' host manifests
# for all users name /usr/bin/larkspan-host and exactly our extension, and the
# host answers a ping; for a new user, larkspan:// links belong to its menu
# entry and a link opened with xdg-open starts it with that link; it removes
# cleanly. Runs as root (it installs the package and adds a throw-away user)
# and leaves the machine as it found it: the user, its home and the package
# go at the end, whatever happened.
#   scripts/check-package.sh [BUILD_DIR]    (default: $LARKSPAN_BUILD_DIR or build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${LARKSPAN_BUILD_DIR:-$root/build}}"

if [ "$(id -u)" -ne 0 ]; then
  echo "The package check installs and removes a package and adds a user: run it as root." >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' larkspan 2>/dev/null | grep -q 'ok installed'; then
  echo "The larkspan package is already installed here; the check installs and removes its own." >&2
  echo "Remove it first: apt-get purge larkspan" >&2
  exit 1
fi
bash "$root/scripts/install-deps.sh" --package-checks
export DEBIAN_FRONTEND=noninteractive

work="$(mktemp -d /tmp/larkspan-package-check.XXXXXX)"
chmod 755 "$work" # the throw-away user's home lies inside
user="lkcheck$$"
home="$work/home"
user_added=false

cleanup() {
  local status=$?
  if dpkg-query -W -f='${Status}' larkspan 2>/dev/null | grep -q 'ok installed'; then
    apt-get purge -y -qq larkspan >/dev/null 2>&1 || status=1
  fi
  if $user_added; then
    pkill -KILL -u "$user" 2>/dev/null || true
    userdel -r "$user" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# A command as the throw-away user, with a clean environment of its own.
as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 TMPDIR="$home/tmp" "$@"
}

step "package from $build"
deb="$(LARKSPAN_PACKAGE_DIR="$work" bash "$root/scripts/package.sh" "$build" | tail -n 1)"
[ -f "$deb" ] || fail "no package made"
version="$(dpkg-deb -f "$deb" Version)"
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
[ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "section is not video"
dpkg-deb -f "$deb" Depends | grep -qw ffmpeg || fail "the package does not depend on ffmpeg"
dpkg-deb -f "$deb" Depends | grep -qw libqt6sql6-sqlite || fail "the package does not depend on the SQLite driver"
dpkg-deb -f "$deb" Recommends | grep -qw qt6-translations-l10n || fail "qt6-translations-l10n is not recommended"

step "lintian"
lintian_ok=true
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || lintian_ok=false
grep -v 'running with root privileges' "$work/lintian.txt" || true
$lintian_ok || fail "lintian reports errors"

step "desktop entry and AppStream data"
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree/usr/share/applications/larkspan.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$tree/usr/share/metainfo/io.larkspan.larkspan.metainfo.xml" ||
  fail "AppStream data"

step "browser host manifests"
chromium_id="chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/"
firefox_id="browser@larkspan.io"
manifest=io.larkspan.larkspan.json
etc_manifests=(/etc/chromium/native-messaging-hosts/$manifest /etc/opt/chrome/native-messaging-hosts/$manifest
  /etc/opt/edge/native-messaging-hosts/$manifest /etc/opt/brave.com/brave/native-messaging-hosts/$manifest)
firefox_manifest=/usr/lib/mozilla/native-messaging-hosts/$manifest
[ -x "$tree/usr/bin/larkspan-host" ] || fail "the package holds no /usr/bin/larkspan-host"
check_manifest() { # FILE ALLOWED_MEMBER ID
  local file="$tree$1"
  [ -f "$file" ] || fail "the package holds no $1"
  grep -qF '"name": "io.larkspan.larkspan",' "$file" || fail "$1 names another host"
  grep -qF '"path": "/usr/bin/larkspan-host",' "$file" || fail "$1 does not name /usr/bin/larkspan-host"
  grep -qF "\"$2\": [" "$file" || fail "$1 has no $2"
  grep -qxF "    \"$3\"" "$file" || fail "$1 does not let $3 in"
  if grep -qF '*' "$file"; then fail "$1 holds a wildcard"; fi
}
for path in "${etc_manifests[@]}"; do
  check_manifest "$path" allowed_origins "$chromium_id"
  dpkg-deb -I "$deb" conffiles | grep -qxF "$path" || fail "$path is not a conffile"
done
check_manifest "$firefox_manifest" allowed_extensions "$firefox_id"
echo "host manifests: ${etc_manifests[*]} $firefox_manifest"

step "install"
apt-get install -y -qq "$deb" >/dev/null || fail "apt-get install"
for path in /usr/share/larkspan/locales/zh_CN.json /usr/share/larkspan/assets/fonts/MiSans-Regular.ttf \
  /usr/share/larkspan/assets/fonts/JetBrainsMono-Regular.ttf /usr/share/icons/hicolor/scalable/apps/larkspan.svg; do
  [ -r "$path" ] || fail "missing after install: $path"
done
grep -q '^x-scheme-handler/larkspan=.*larkspan.desktop' /usr/share/applications/mimeinfo.cache ||
  fail "the desktop database does not list the scheme handler"

step "a fresh user"
useradd --home-dir "$home" --create-home --shell /bin/sh "$user"
user_added=true
as_user mkdir -p "$home/tmp"
answer="$(as_user /usr/bin/larkspan --version)"
[ "$answer" = "Larkspan $version" ] || fail "larkspan --version printed '$answer', not 'Larkspan $version'"
echo "larkspan --version: $answer"
answer="$(as_user /usr/bin/larkspan-dl --version)"
[ "$answer" = "larkspan-dl $version" ] || fail "larkspan-dl --version printed '$answer', not 'larkspan-dl $version'"
echo "larkspan-dl --version: $answer"
# A browser's ping, framed as the browser frames it: a 32-bit length in the
# machine's (little-endian) byte order, then the JSON text.
ping='{"type":"ping"}'
# The host serves our extension only: it is started with its origin.
extension_id="$(grep -o 'CHROMIUM_EXTENSION_ID = "[a-p]*"' "$root/src/browser_integration/extension_ids.h" | cut -d'"' -f2)"
[ -n "$extension_id" ] || fail "no extension ID in src/browser_integration/extension_ids.h"
length="$(printf '\\%03o\\000\\000\\000' "${#ping}")"
answer="$( (printf "$length"; printf '%s' "$ping") |
  as_user timeout 10 /usr/bin/larkspan-host "chrome-extension://$extension_id/" | tail -c +5)" || true
echo "$answer" | grep -qE '"ok": ?true' || fail "larkspan-host answered '$answer' to a ping"
echo "larkspan-host ping: $answer"
[ -f /usr/share/man/man1/larkspan-dl.1.gz ] || fail "no man page for larkspan-dl"
handler="$(as_user xdg-mime query default x-scheme-handler/larkspan)"
[ "$handler" = larkspan.desktop ] || fail "xdg-mime answers '$handler' for x-scheme-handler/larkspan"
echo "x-scheme-handler/larkspan: $handler"

# A link as a browser hands it over: the desktop entry starts the program with
# it, the program finds its system FFmpeg in the user's tools folder, and
# opens the dialog for the link.
tools="$home/.io.larkspan.larkspan/bin"
as_user mkdir -p "$tools"
as_user ln -s /usr/bin/ffmpeg "$tools/ffmpeg"
link='larkspan://download?url=aHR0cDovLzEyNy4wLjAuMTo5L2NoZWNrLm0zdTg' # http://127.0.0.1:9/check.m3u8
as_user xvfb-run -a timeout 10 xdg-open "$link" >"$work/open.log" 2>&1 || true
log="$home/.io.larkspan.larkspan/logs/larkspan.log"
for line in "启动主实例" "FFmpeg 可用" "解析自定义协议: URL=http://127.0.0.1:9/check.m3u8"; do
  grep -qF "$line" "$log" || { cat "$work/open.log" "$log" >&2 || true; fail "opening a link: no '$line' in the log"; }
done
if grep -q "加载语言文件失败" "$log"; then fail "the installed program misses its translations"; fi
echo "xdg-open $link: started /usr/bin/larkspan, which opened the link"

step "remove"
apt-get purge -y -qq larkspan >/dev/null || fail "apt-get purge"
for path in /usr/bin/larkspan /usr/bin/larkspan-dl /usr/bin/larkspan-host "${etc_manifests[@]}" "$firefox_manifest" \
  /usr/share/man/man1/larkspan-dl.1.gz /usr/share/larkspan /usr/share/applications/larkspan.desktop \
  /usr/share/metainfo/io.larkspan.larkspan.metainfo.xml /usr/share/doc/larkspan; do
  [ ! -e "$path" ] || fail "left after removal: $path"
done
if grep -qs 'larkspan' /usr/share/applications/mimeinfo.cache; then
  fail "the desktop database still lists larkspan"
fi
[ -z "$(as_user xdg-mime query default x-scheme-handler/larkspan)" ] || fail "the scheme still has a handler"
echo "Package check passed: $(basename "$deb")"
