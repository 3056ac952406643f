#!/usr/bin/env bash
# Starts the desktop program under a virtual X server and saves a screenshot of it.
# Usage: scripts/screenshot.sh [OUT.png] [extra program arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-screenshot.png}
shift || true

bash scripts/install-deps.sh --screenshot
build=${BUILD_DIR:-build}
[ -x "$build/src/app/sincronizador" ] || { cmake -S . -B "$build" >/dev/null; cmake --build "$build" -j "$(nproc)"; }

# The window starts against the test catalogue, so start-up succeeds.
source scripts/services/lib.sh
started_db=""
pid_alive "$(service_dir mariadb)/server.pid" || started_db=1
bash scripts/services/mariadb.sh start >/dev/null
eval "$(bash scripts/services/mariadb.sh env)"

work=$(mktemp -d)
display=:97
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  [ -n "$started_db" ] && bash scripts/services/mariadb.sh stop >/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -S /tmp/.X11-unix/X${display#:} ] && break; sleep 0.1; done

mkdir -p "$work/home" "$work/runtime" "$work/config"
printf '[MYSQL_BACKUP]\r\nHOST=%s\r\nPORT=%s\r\nUSER=%s\r\nPASS=%s\r\nDATABASE=%s\r\n' \
  "$CATALOGUE_HOST" "$CATALOGUE_PORT" "$CATALOGUE_USER" "$CATALOGUE_PASSWORD" "$CATALOGUE_DB" \
  >"$work/home/config.ini"
DISPLAY=$display XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config \
  "$build/src/app/sincronizador" RESET --home "$work/home" "$@" >"$work/app.log" 2>&1 &
app=$!
sleep "${SCREENSHOT_DELAY:-3}"
DISPLAY=$display import -window root "$out"
echo "screenshot: $out"
