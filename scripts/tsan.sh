#!/usr/bin/env bash
# Builds the engine libraries and the engine's test programs with
# ThreadSanitizer in build-tsan/ (or $LARKSPAN_TSAN_BUILD_DIR) and runs them,
# FFmpeg-starting tests included. Exits non-zero when a test fails or the
# sanitizer reports anything. $LARKSPAN_TSAN_TESTS names the programs
# (default: downloader task_manager ffmpeg_manager); further arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LARKSPAN_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${LARKSPAN_TSAN_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh" --tests
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_TSAN=ON \
  -DLARKSPAN_BUILD_TESTS=ON -DLARKSPAN_BUILD_BENCH=OFF -DLARKSPAN_WERROR=ON >/dev/null
read -r -a programs <<<"${LARKSPAN_TSAN_TESTS:-downloader task_manager ffmpeg_manager}"
targets=("${programs[@]/#/test_}")
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# FFmpeg and the test servers' helpers are started from a process with
# threads: the child only execs, so the sanitizer may let it go on. A report
# fails the program (exit code 66) but the run goes on to show every report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-die_after_fork=0:halt_on_error=0:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt}"
cd "$build"
pattern="$(IFS='|'; echo "${programs[*]}")"
ctest --output-on-failure -j"$jobs" -R "^test_($pattern)\$" "$@"
