#!/usr/bin/env bash
# Installs what is missing, configures, builds, starts the test servers on loopback,
# runs every test and stops the servers it started (also when tests fail). A server
# that was already running is used as it is and left running.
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

cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)"

services=(mariadb parent-server ftp firebird smtp)
started=()
stop_started() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    bash "scripts/services/${started[i]}.sh" stop || true
  done
}
trap stop_started EXIT
for s in "${services[@]}"; do
  if bash "scripts/services/$s.sh" status; then
    echo "$s: already running; used and left running"
  else
    # Noted before the start, so that a start failing half-way is cleaned up too.
    started+=("$s")
  fi
  # On a running server this only makes sure of what the tests need (e.g. the
  # catalogue's database and user).
  bash "scripts/services/$s.sh" start
  # Each script prints the variables (host, port, user, password) that tests read.
  eval "$(bash "scripts/services/$s.sh" env | sed 's/^/export /')"
done

# Window tests need no display: they run on Qt's offscreen platform.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
