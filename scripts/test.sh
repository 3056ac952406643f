#!/usr/bin/env bash
# Installs what is missing, configures, builds, starts the test servers on loopback,
# runs every test and stops the servers it started (also when tests fail). A server
# that was already running is used as it is and left running. A test that skips
# fails the run unless tests/allowed-skips.txt names it.
# Usage: scripts/test.sh [--sanitize] [extra ctest arguments]
#   --sanitize  build with AddressSanitizer, LeakSanitizer and
#               UndefinedBehaviorSanitizer (clang) in build-sanitize and run the same
#               tests there; any finding fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build=${BUILD_DIR:-build}
if [ "${1:-}" = "--sanitize" ]; then
  shift
  sanitize=ON
  build=${BUILD_DIR:-build-sanitize}
fi

bash scripts/install-deps.sh

# FAULT_POINTS: the kill points of the interrupted-run tests, which only a test
# build has.
cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE="$sanitize" -DFAULT_POINTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# shellcheck source=services/lib.sh
source scripts/services/lib.sh
trap services_stop_started EXIT
services_start mariadb parent-server ftp ftps firebird smtp

# Window tests need no display: they run on Qt's offscreen platform.
export QT_QPA_PLATFORM=offscreen
# A skipped test fails the run too, unless tests/allowed-skips.txt names it.
status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@" |
  tee "$build/ctest-output.txt" || status=$?
bash scripts/check-skips.sh "$build/ctest-output.txt" || status=1
exit "$status"
