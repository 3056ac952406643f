#!/usr/bin/env bash
# Fails when ctest's output names a skipped test that the allowed list does not
# name: a test that skips for want of a server, a right or a tool hides its cases,
# so a skip counts as a failure unless the list (and the README) say why.
# Usage: scripts/check-skips.sh CTEST_OUTPUT [ALLOWED_LIST]
set -euo pipefail
output=$1
allowed=${2:-$(dirname "$0")/../tests/allowed-skips.txt}

# ctest ends its output with "The following tests did not run:" and one line per
# test, "  12 - Suite.Case (Skipped)".
if [ ! -s "$output" ]; then
  echo "check-skips: no ctest output in $output" >&2
  exit 1
fi
mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (Skipped)$/\1/p' "$output")

# The list: one test name a line; "#" starts a comment.
mapfile -t names < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$allowed")

unexpected=()
for test in "${skipped[@]}"; do
  ok=false
  for name in "${names[@]}"; do
    [ "$test" = "$name" ] && ok=true && break
  done
  $ok || unexpected+=("$test")
done

if [ ${#unexpected[@]} -gt 0 ]; then
  echo "Skipped tests that must run (see \"Tests\" in README.md):" >&2
  printf '  %s\n' "${unexpected[@]}" >&2
  echo "Run one alone to see why it skipped, e.g.: ctest --test-dir BUILD -R NAME -V" >&2
  exit 1
fi
if [ ${#skipped[@]} -gt 0 ]; then
  echo "Skipped, as allowed: ${skipped[*]}"
fi
