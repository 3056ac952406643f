#!/usr/bin/env bash
# The parent-server stand-in for the integration tests, on 127.0.0.1:18081 (HTTP)
# and 127.0.0.1:18443 (HTTPS, a certificate of the test CA for "localhost" only:
# reached as 127.0.0.1 it names another host).
# Usage: scripts/services/parent-server.sh start|stop|status|env
# The user and the salt are fixed test values, not secrets of any deployment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

HOST=127.0.0.1
PORT=18081
TLS_PORT=18443
USER_NAME=SINCTEST
SALT=T3stSa1tF0rPar3ntSv  # 19 letters and digits
DIR=$(service_dir parent-server)
PIDFILE=$DIR/server.pid
OUTFILE=$DIR/server.out
REQUEST_LOG=$DIR/requests.log

ready() { grep -q "parent-server ready" "$OUTFILE"; }
# Ready, or gone (e.g. the port was taken): no point in waiting longer.
settled() { ready || ! pid_alive "$PIDFILE"; }

start() {
  if pid_alive "$PIDFILE"; then
    echo "parent-server already running (PID $(cat "$PIDFILE"))"
    return 0
  fi
  : >"$OUTFILE"
  issue_test_certificate parent-server localhost "DNS:localhost"
  PARENT_SALT=$SALT "$PYTHON" "$here/../../tests/fixtures/parent_server.py" \
    --port "$PORT" --user "$USER_NAME" --log "$REQUEST_LOG" \
    --tls-port "$TLS_PORT" --cert "$TEST_CERTS/parent-server.pem" \
    --key "$TEST_CERTS/parent-server.key" >"$OUTFILE" 2>&1 &
  echo $! >"$PIDFILE"
  wait_until 15 settled || true
  if ! ready; then
    echo "parent-server did not start; its output:" >&2
    cat "$OUTFILE" >&2
    stop_pid "$PIDFILE"
    return 1
  fi
  echo "parent-server ready on $HOST:$PORT and https $HOST:$TLS_PORT (PID $(cat "$PIDFILE")), requests logged to $REQUEST_LOG"
}

case "${1:-}" in
  start) start ;;
  stop) stop_pid "$PIDFILE" ;;
  status) pid_alive "$PIDFILE" || exit 1 ;;
  env)
    assign PARENT_HOST "$HOST"
    assign PARENT_PORT "$PORT"
    assign PARENT_USER "$USER_NAME"
    assign PARENT_SALT "$SALT"
    assign PARENT_SERVER_TLS_PORT "$TLS_PORT"
    assign PARENT_SERVER_TLS_HOST localhost
    assign PARENT_SERVER_CA_FILE "$TEST_CERTS/ca.pem"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
