#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for the given seconds (default 30), or until the given number of executions if that
# comes first, on a copy of its checked-in corpus. Any crash, leak, sanitizer report or time-out
# fails the run; its input is left in build-fuzz/fuzz-work/<target>/.
#   scripts/fuzz.sh [seconds [executions]]   FUZZ_TARGETS="http_response exchange" limits the targets
#   the long run:  scripts/fuzz.sh 1800 10000000
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
runs=${2:--1}
scripts/setup-deps.sh
# clang sees what gcc does not: its warnings fail this build too.
cmake --preset fuzz -DTIMBERDESK_WERROR=ON >/dev/null
cmake --build --preset fuzz -j 2

targets=${FUZZ_TARGETS:-$(ls fuzz/corpus)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
failed=()
for t in $targets; do
  work=build-fuzz/fuzz-work/$t
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp fuzz/corpus/"$t"/* "$work/corpus/"
  log=$work/log.txt
  echo "== fuzz_$t: ${seconds}s"
  # Whole allocation stacks where JSON is read, so that fuzz/lsan.supp can name Qt's parser.
  unwind=""
  [ "$t" = id_card ] && unwind=":fast_unwind_on_malloc=0"
  if ASAN_OPTIONS="$ASAN_OPTIONS$unwind" build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" >"$log" 2>&1; then
    # The last status line carries the coverage; the final stats the executions and their rate.
    grep -E '^#[0-9]+' "$log" | tail -n 1 || true
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
  else
    echo "fuzz_$t FAILED; the log ends:"
    tail -n 60 "$log"
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null || true
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing: ${seconds}s each, no failure in: $targets"
