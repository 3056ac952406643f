#!/usr/bin/env bash
# Checks that the README's build (cmake -S . -B DIR, no options) has no kill point:
# configures such a build and compiles only the library that holds the kill points,
# which must then not name the variable that sets them off. The test build of
# scripts/test.sh (TEST_BUILD, default "build") must name it, so the check can see
# a kill point when there is one.
# Usage: scripts/check-default-build.sh [DEFAULT_BUILD_DIR [TEST_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
default_build=${1:-build-default}
test_build=${2:-build}
hook=SINCRONIZADOR_FAULT_POINT

library() { find "$1/src/common" -maxdepth 1 -name 'libcommon.*' -print -quit; }

if [ -d "$test_build/src/common" ]; then
  lib=$(library "$test_build")
  if [ -z "$lib" ] || ! grep -qa "$hook" "$lib"; then
    echo "check-default-build: the test build's $lib does not name $hook" >&2
    exit 1
  fi
fi

cmake -S . -B "$default_build" >/dev/null
cmake --build "$default_build" --target common -j "$(nproc)" >/dev/null
lib=$(library "$default_build")
if [ -z "$lib" ]; then
  echo "check-default-build: no common library in $default_build" >&2
  exit 1
fi
if grep -qa "$hook" "$lib"; then
  echo "check-default-build: the default build has the kill points ($lib names $hook)" >&2
  exit 1
fi
echo "The default build has no kill point."
