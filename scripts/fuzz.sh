#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) in build-fuzz/ (or
# $LARKSPAN_FUZZ_BUILD_DIR) and runs each for SECONDS (default 60), one after
# another, starting from its seed corpus under fuzz/corpus/<target>/.
# Prints per target the executions, executions per second and coverage;
# exits non-zero when any target crashed, leaked, timed out (1 s per input),
# went over 256 MB or had a sanitizer report. Seeds under fuzz/corpus are only
# read: inputs found during the run go to the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${LARKSPAN_FUZZ_BUILD_DIR:-$root/build-fuzz}"

bash "$root/scripts/install-deps.sh" --fuzz
cmake -S "$root" -B "$build" -DLARKSPAN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)"

# A smaller quarantine than the default 256 MB keeps the 256 MB limit for
# what an input itself takes. Allocation stacks stop after two frames: deeper
# ones run through Qt's frames without frame pointers, come out different every
# time and fill the sanitizer's stack store until the limit is hit. To see full
# stacks for a reproducer, replay it with ASAN_OPTIONS=malloc_context_size=30.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32:malloc_context_size=2}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi

failed=()
for corpus in "$root"/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  target="$build/fuzz/fuzz_$name"
  if [ ! -x "$target" ]; then
    echo "fuzz_$name: no such target" >&2
    failed+=("$name")
    continue
  fi
  run="$build/fuzz-runs/$name"
  mkdir -p "$run/corpus" "$run/artifacts"
  log="$run/fuzz.log"
  status=0
  # Inputs too large to seed mutation (they would raise the input size
  # limit for the whole run) are replayed once, exactly.
  regressions="$root/fuzz/regressions/$name"
  if [ -d "$regressions" ] && ! "$target" -timeout=1 -rss_limit_mb=256 "$regressions"/* >"$run/replay.log" 2>&1; then
    failed+=("$name")
    echo "fuzz_$name: a regression input failed; log: $run/replay.log" >&2
    grep -E 'ERROR:|runtime error:|SUMMARY:|fuzz check failed|Running:' "$run/replay.log" | tail -5 | sed 's/^/  /' >&2 || true
  fi
  "$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=256 -print_final_stats=1 \
    -artifact_prefix="$run/artifacts/" "$run/corpus" "$corpus" >"$log" 2>&1 || status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)"
  printf '%-18s execs %-10s exec/s %-8s %s\n' "fuzz_$name" "${execs:-?}" "${rate:-?}" "${cov:-cov: ?}"
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    failed+=("$name")
    echo "  FAILED (exit $status); log: $log" >&2
    grep -E 'ERROR:|runtime error:|SUMMARY:|fuzz check failed' "$log" | head -5 | sed 's/^/  /' >&2 || true
    grep -oE '(Test unit|artifact) written to [^ ]+' "$log" | sed 's/^/  reproducer: /' >&2 || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran clean for ${seconds}s"
