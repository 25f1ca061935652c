#!/usr/bin/env bash
# Installs the Debian packages Larkspan builds, runs and tests with.
# With --package-checks, also the tools that check the Debian package.
# Idempotent: does nothing (quickly) when everything is already present.
# --fuzz adds clang with libFuzzer and the sanitizers' symbolizer (scripts/fuzz.sh).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-svg-dev qt6-tools-dev-tools libqt6svg6 qt6-qpa-plugins libgl-dev qt6-translations-l10n
  libcurl4-openssl-dev libssl-dev ca-certificates
  nlohmann-json3-dev libspdlog-dev libfmt-dev libarchive-dev
  libgtest-dev libgmock-dev zlib1g-dev libcpp-httplib-dev libbenchmark-dev
  ffmpeg xvfb xauth xcompmgr x11-apps imagemagick
  python3 python3-fonttools python3-brotli python3-pil fonts-jetbrains-mono
  fonts-noto-cjk
)
if [ "${1:-}" = "--package-checks" ]; then
  PACKAGES+=(dpkg-dev lintian desktop-file-utils appstream xdg-utils)
fi
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev llvm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
