#!/usr/bin/env bash
# Starts the desktop program under a virtual X server and saves a screenshot of it.
# Usage: scripts/screenshot.sh [--settings | --status] [OUT.png] [extra program arguments]
#   --settings  opens the settings window (the gear button) before the shot
#   --status    opens the status view (the button left of the gear) before the shot
# The program's environment passes through: QT_FONT_DPI=144, for instance, shows
# every font at one and a half times its size (with QT_ENABLE_HIGHDPI_SCALING=0),
# SCREENSHOT_SCREEN=1600x1000 gives the virtual screen another size, and
# SCREENSHOT_DISPLAY=:98 another display number than :97.
# SCREENSHOT_CONFIG=FILE starts the program with that config.ini instead of one
# that names only the test catalogue; the servers it names must be running (none
# is started then).
set -euo pipefail
cd "$(dirname "$0")/.."
open_window=""
case "${1:-}" in
  --settings | --status)
    open_window=${1#--}
    shift
    ;;
esac
out=${1:-screenshot.png}
shift || true

bash scripts/install-deps.sh --screenshot
build=${BUILD_DIR:-build}
[ -x "$build/src/app/sincronizador" ] || { cmake -S . -B "$build" >/dev/null; cmake --build "$build" -j "$(nproc)"; }

# The window starts against the test catalogue, so start-up succeeds. A catalogue
# server that runs already is left as it is.
source scripts/services/lib.sh
trap services_stop_started EXIT
[ -n "${SCREENSHOT_CONFIG:-}" ] || services_start -q mariadb

work=$(mktemp -d)
display=${SCREENSHOT_DISPLAY:-:97}
Xvfb "$display" -screen 0 "${SCREENSHOT_SCREEN:-1024x700}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  services_stop_started
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -S /tmp/.X11-unix/X${display#:} ] && break; sleep 0.1; done

mkdir -p "$work/home" "$work/runtime" "$work/config"
if [ -n "${SCREENSHOT_CONFIG:-}" ]; then
  cp "$SCREENSHOT_CONFIG" "$work/home/config.ini"
else
  printf '[CONFIG]\r\nCA_FILE=%s\r\n[MYSQL_BACKUP]\r\nHOST=%s\r\nPORT=%s\r\nUSER=%s\r\nPASS=%s\r\nDATABASE=%s\r\n' \
    "${CATALOGUE_CA_FILE:-}" "$CATALOGUE_HOST" "$CATALOGUE_PORT" "$CATALOGUE_USER" \
    "$CATALOGUE_PASSWORD" "$CATALOGUE_DB" >"$work/home/config.ini"
fi
DISPLAY=$display XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config \
  "$build/src/app/sincronizador" RESET --home "$work/home" "$@" >"$work/app.log" 2>&1 &
app=$!
sleep "${SCREENSHOT_DELAY:-3}"
if [ -n "$open_window" ]; then
  # The gear button lies at the right end of the button row, below the banner, and
  # the status button just left of it; the window has no frame without a window
  # manager.
  window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible \
    --name "Sincronizador de backups" | head -1)
  read -r width _ < <(DISPLAY=$display xdotool getwindowgeometry "$window" |
    sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
  if [ "$open_window" = settings ]; then
    x=$((width - 15)) title="^Configurações$"
  else
    x=$((width - 44)) title="^Situação$"
  fi
  DISPLAY=$display xdotool mousemove --window "$window" "$x" 111 click 1
  if DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name "$title" \
    >/dev/null; then
    # The status view checks the standby once it is open.
    sleep "${SCREENSHOT_WINDOW_DELAY:-2}"
  else
    echo "the $open_window window did not open" >&2
  fi
fi
DISPLAY=$display import -window root "$out"
echo "screenshot: $out"
