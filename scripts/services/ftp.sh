#!/usr/bin/env bash
# The FTP server of the integration tests (tests/fixtures/ftp_server.py).
# Usage: scripts/services/ftp.sh start|stop|status|env
#   127.0.0.1:2121  the server (passive and active mode)
#   127.0.0.1:2122  the same home, but a server that does not know SIZE
#   127.0.0.1:2123  the same home, but file contents are sent at ~1 MiB/s or less
#   127.0.0.1:2124  the same home, but a fetch from the start of a file is cut after
#                   half of it (a resumed fetch, after REST, is sent whole)
#   127.0.0.1:2125  the same, but at half the server stops sending and keeps the
#                   data connection open
# The home folder (FTP_ROOT) lies under "$(service_dir ftp)"; tests write their
# archives straight into it. The account is a fixed test value, not a secret of any
# deployment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

HOST=127.0.0.1
PORT=2121
NOSIZE_PORT=2122
SLOW_PORT=2123
CUT_PORT=2124
STALL_PORT=2125
USER_NAME=sinc
PASSWORD=sinc-ftp-pw
DIR=$(service_dir ftp)
ROOT=$DIR/root
PIDFILE=$DIR/server.pid
OUTFILE=$DIR/server.out
LOGFILE=$DIR/ftp.log

ready() { grep -q "ftp-server ready" "$OUTFILE"; }
# Ready, or gone (e.g. a port was taken): no point in waiting longer.
settled() { ready || ! pid_alive "$PIDFILE"; }

start() {
  if pid_alive "$PIDFILE"; then
    echo "ftp already running (PID $(cat "$PIDFILE"))"
    return 0
  fi
  mkdir -p "$ROOT"
  : >"$OUTFILE"
  : >"$LOGFILE"  # tests read only what their own requests add
  FTP_PASSWORD=$PASSWORD "$PYTHON" "$here/../../tests/fixtures/ftp_server.py" \
    --root "$ROOT" --user "$USER_NAME" --port "$PORT" --nosize-port "$NOSIZE_PORT" \
    --slow-port "$SLOW_PORT" --cut-port "$CUT_PORT" --stall-port "$STALL_PORT" \
    --log "$LOGFILE" </dev/null >"$OUTFILE" 2>&1 &
  echo $! >"$PIDFILE"
  wait_until 15 settled || true
  if ! ready; then
    echo "ftp did not start; its output:" >&2
    cat "$OUTFILE" >&2
    stop_pid "$PIDFILE"
    return 1
  fi
  echo "ftp ready on $HOST:$PORT (no SIZE: $NOSIZE_PORT, slow: $SLOW_PORT, cut: $CUT_PORT," \
    "stall: $STALL_PORT), home $ROOT," \
    "PID $(cat "$PIDFILE")"
}

case "${1:-}" in
  start) start ;;
  stop) stop_pid "$PIDFILE" ;;
  status) pid_alive "$PIDFILE" || exit 1 ;;
  env)
    assign FTP_HOST "$HOST"
    assign FTP_PORT "$PORT"
    assign FTP_NOSIZE_PORT "$NOSIZE_PORT"
    assign FTP_SLOW_PORT "$SLOW_PORT"
    assign FTP_CUT_PORT "$CUT_PORT"
    assign FTP_STALL_PORT "$STALL_PORT"
    assign FTP_USER "$USER_NAME"
    assign FTP_PASSWORD "$PASSWORD"
    assign FTP_ROOT "$ROOT"
    assign FTP_LOG "$LOGFILE"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
