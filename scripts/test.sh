#!/usr/bin/env bash
# Installs what is missing, configures, builds, starts the test servers on loopback,
# runs every test and stops the servers again (also when tests fail).
# Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

services=(mariadb parent-server ftp firebird smtp)
stop_services() {
  for s in "${services[@]}"; do bash "scripts/services/$s.sh" stop || true; done
}
trap stop_services EXIT
for s in "${services[@]}"; do
  bash "scripts/services/$s.sh" start
  # Each script prints the variables (host, port, user, password) that tests read.
  eval "$(bash "scripts/services/$s.sh" env | sed 's/^/export /')"
done

# Window tests need no display: they run on Qt's offscreen platform.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
