#!/usr/bin/env bash
# Makes the Debian package larkspan_<version>_<arch>.deb.
#   scripts/package.sh [BUILD_DIR]
# With a build folder, packages that build (brought up to date first). Without
# one, makes a fresh Release build of its own in build-package/, with Debian's
# hardening flags, that uses the system's FFmpeg (the package depends on it)
# and never downloads one. The package lands in the repository's folder, or in
# $LARKSPAN_PACKAGE_DIR; the last line printed is its path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"

if [ $# -ge 1 ]; then
  build="$(cd "$1" && pwd)"
  if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "No configured build in $build: build it first (bash scripts/build.sh)." >&2
    exit 1
  fi
  cmake "$build" >/dev/null # picks up packaging rules newer than the build
else
  build="$root/build-package"
  rm -rf "$build"
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_BENCH=OFF -DLARKSPAN_SYSTEM_FFMPEG=ON >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi

out="${LARKSPAN_PACKAGE_DIR:-$root}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
(cd "$build" && cpack -G DEB -B "$staging" >&2)
deb="$(find "$staging" -maxdepth 1 -name 'larkspan_*.deb' -print -quit)"
if [ -z "$deb" ]; then
  echo "cpack made no package" >&2
  exit 1
fi
mv -f "$deb" "$out/"
echo "$out/$(basename "$deb")"
