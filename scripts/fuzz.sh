#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer with leak checking,
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for SECONDS (default 60)
# on a scratch copy of its seed corpus under fuzz/corpus/, so a run never changes
# the committed files. Prints per target the executions, the final cov/ft counts,
# the corpus size and whether anything was found; exits non-zero on any finding
# (a crash, a sanitizer or leak report, an input that runs over 10 s, or an
# exception that escapes). Inputs that caused a finding are kept in the printed
# folder.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_JOBS=N runs N targets at a time (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

bash scripts/install-deps.sh
cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_FUZZ=ON -DBUILD_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-run.XXXXXX")
echo "Scratch corpora, logs and findings: $work"

# The targets' own scratch files (an INI save syncs them to the disk) go to memory
# when the system has a memory file system.
target_tmp=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then target_tmp=/dev/shm; fi

run_one() {
  local target=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/findings"
  cp -R "fuzz/corpus/$target/." "$dir/corpus/"
  # -timeout: an input that runs over 10 s is a finding; -rss_limit_mb keeps a
  # runaway input from taking the machine's memory.
  TMPDIR="$target_tmp" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" "$dir/corpus" \
    >"$dir/log" 2>&1 && echo 0 >"$dir/status" || echo $? >"$dir/status"
}

running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

found=0
printf '%-22s %12s %7s %7s %8s  %s\n' target executions cov ft corpus result
for target in "${targets[@]}"; do
  dir="$work/$target"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$dir/log" | grep -E ' cov: ' | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  files=$(find "$dir/corpus" -type f | wc -l)
  result="no finding"
  if [ "$(cat "$dir/status")" != 0 ] || [ -n "$(ls -A "$dir/findings")" ]; then
    result="FINDING: $(grep -m1 -E 'ERROR|SUMMARY|deadly|timeout' "$dir/log" || echo "exit $(cat "$dir/status")")"
    found=1
  fi
  printf '%-22s %12s %7s %7s %8s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$files" "$result"
done
exit "$found"
