#!/usr/bin/env bash
# Installs the Debian packages Larkspan needs: always what building and
# running the program takes; more with each option given:
#   --tests           the test suites (GoogleTest, a local HTTP server, FFmpeg)
#   --screenshots     pictures of the windows under Xvfb (scripts/screenshots*.sh)
#   --fonts           remaking the bundled fonts and images (scripts/build_fonts.py, make_images.py)
#   --package-checks  checking the Debian package (scripts/check-package.sh)
#   --fuzz            clang with libFuzzer and the sanitizers' symbolizer (scripts/fuzz.sh)
# Idempotent: does nothing (quickly) when everything is already present.
# Without root and without sudo it prints the command to run as root and stops.
set -euo pipefail

# ffmpeg: the distribution's FFmpeg, which both programs use before they would download one.
BUILD=(
  build-essential cmake pkg-config git
  qt6-base-dev libicu-dev libqt6sql6-sqlite qtkeychain-qt6-dev qt6-svg-dev qt6-tools-dev-tools libqt6svg6 qt6-qpa-plugins libgl-dev qt6-translations-l10n libxcb1-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  nlohmann-json3-dev libspdlog-dev libfmt-dev libarchive-dev
  ffmpeg
)
# fonts-noto-cjk: Chinese glyphs for the offscreen window tests; tinyproxy, microsocks: real proxies;
# gnome-keyring and dbus-daemon: a Secret Service of the tests' own.
TESTS=(libgtest-dev libgmock-dev zlib1g-dev libcpp-httplib-dev ffmpeg fonts-noto-cjk tinyproxy microsocks
  gnome-keyring dbus-daemon chromium firefox-esr)
SCREENSHOTS=(xvfb xauth xcompmgr x11-apps imagemagick fonts-noto-cjk)
FONTS=(python3 python3-fonttools python3-brotli python3-pil fonts-jetbrains-mono)
PACKAGE_CHECKS=(dpkg-dev lintian desktop-file-utils appstream xdg-utils xvfb xauth)
FUZZ=(clang libclang-rt-14-dev llvm)

PACKAGES=("${BUILD[@]}")
for option in "$@"; do
  case "$option" in
    --tests) PACKAGES+=("${TESTS[@]}") ;;
    --screenshots) PACKAGES+=("${SCREENSHOTS[@]}") ;;
    --fonts) PACKAGES+=("${FONTS[@]}") ;;
    --package-checks) PACKAGES+=("${PACKAGE_CHECKS[@]}") ;;
    --fuzz) PACKAGES+=("${FUZZ[@]}") ;;
    *) echo "unknown option: $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
