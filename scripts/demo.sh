#!/usr/bin/env bash
# Offline demo: makes a short sample HLS stream (a master playlist and one
# variant) with the system's FFmpeg, serves it on 127.0.0.1, puts the system's
# FFmpeg into Larkspan's tools folder when that holds none, and launches
# Larkspan with a larkspan:// link to the sample, so the new download dialog
# opens filled in. Confirm it to download the sample into ~/Downloads.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LARKSPAN_BUILD_DIR:-$root/build}"
for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "The demo needs $tool on the PATH." >&2; exit 1; }
done
[[ -x "$build/larkspan" ]] || bash "$root/scripts/build.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/larkspan-demo.XXXXXX")"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "Making a 12-second sample stream in $work ..."
mkdir -p "$work/stream"
ffmpeg -hide_banner -loglevel error \
  -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -c:a aac -b:a 96k \
  -f hls -hls_time 2 -hls_playlist_type vod \
  -hls_segment_filename "$work/stream/segment_%03d.ts" "$work/stream/index.m3u8"
cat > "$work/master.m3u8" <<'M3U8'
#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360
stream/index.m3u8
M3U8

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
server_pid=$!
base="http://127.0.0.1:$port"
python3 - "$base/master.m3u8" <<'PY'
import sys, time, urllib.request
for _ in range(100):
    try:
        urllib.request.urlopen(sys.argv[1], timeout=1).read()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit("the sample server did not start")
PY
echo "Serving the sample at $base/master.m3u8"

if [[ "$(uname -s)" == Darwin ]]; then
  tools="$HOME/Library/Application Support/io.larkspan.larkspan/bin"
else
  tools="$HOME/.io.larkspan.larkspan/bin"
fi
if [[ ! -e "$tools/ffmpeg" ]]; then
  mkdir -p "$tools"
  cp "$(command -v ffmpeg)" "$tools/ffmpeg"
  chmod 755 "$tools/ffmpeg"
  echo "Copied the system's FFmpeg to $tools/ffmpeg"
fi

b64() { python3 -c 'import base64, sys; print(base64.urlsafe_b64encode(sys.argv[1].encode()).decode().rstrip("="))' "$1"; }
link="larkspan://download?url=$(b64 "$base/master.m3u8")&title=$(b64 "Larkspan 演示")&site=$(b64 "$base/")"
echo "Launching: $link"
started=$SECONDS
"$build/larkspan" "$link" || true
if (( SECONDS - started < 3 )); then
  # The link went to a Larkspan that was already running: keep serving for it.
  read -r -p "The link was handed to the running Larkspan. Press Enter to stop the sample server. " _ || true
fi
