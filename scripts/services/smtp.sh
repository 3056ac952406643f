#!/usr/bin/env bash
# SMTP servers for the integration tests on 127.0.0.1 (tests/fixtures/smtp_server.py):
#   2525 plain with AUTH LOGIN (and STARTTLS offered), 4465 implicit TLS with a
#   certificate for "localhost", 4466 implicit TLS with a certificate for another
#   host name, 2526 plain without LOGIN that refuses recipients @recusado.test.
# Usage: scripts/services/smtp.sh start|stop|status|env
# The certificates come from the test CA of lib.sh; tests trust it by naming
# SMTP_CA_FILE (or TEST_CA_FILE), never through the system's store. Received messages are
# saved under SMTP_MAILDIR. The account is a fixed test value, not a secret.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

HOST=127.0.0.1
PLAIN_PORT=2525
NOLOGIN_PORT=2526
TLS_PORT=4465
OTHER_TLS_PORT=4466
OTHER_NAME=mail.outro-nome.test
USER_NAME=relatorio@sinc.test
PASSWORD=smtp-test-pw
DIR=$(service_dir smtp)
PIDFILE=$DIR/server.pid
OUTFILE=$DIR/server.out
MAILDIR=$DIR/mail
CERTS=$TEST_CERTS

ready() { grep -q "smtp-server ready" "$OUTFILE"; }
settled() { ready || ! pid_alive "$PIDFILE"; }

# Two server certificates signed by the test CA (lib.sh).
make_certificates() {
  issue_test_certificate localhost localhost
  issue_test_certificate other "$OTHER_NAME"
}

start() {
  if pid_alive "$PIDFILE"; then
    echo "smtp already running (PID $(cat "$PIDFILE"))"
    return 0
  fi
  make_certificates
  # Messages of earlier server runs are of no use to anyone: tests look for their own.
  rm -rf "$MAILDIR"
  mkdir -p "$MAILDIR"
  : >"$OUTFILE"
  SMTP_PASSWORD=$PASSWORD "$PYTHON" "$here/../../tests/fixtures/smtp_server.py" \
    --maildir "$MAILDIR" --user "$USER_NAME" \
    --cert "$CERTS/localhost.pem" --key "$CERTS/localhost.key" \
    --other-cert "$CERTS/other.pem" --other-key "$CERTS/other.key" \
    --plain-port "$PLAIN_PORT" --nologin-port "$NOLOGIN_PORT" \
    --tls-port "$TLS_PORT" --other-tls-port "$OTHER_TLS_PORT" >"$OUTFILE" 2>&1 &
  echo $! >"$PIDFILE"
  wait_until 20 settled || true
  if ! ready; then
    echo "smtp did not start; its output:" >&2
    cat "$OUTFILE" >&2
    stop_pid "$PIDFILE"
    return 1
  fi
  echo "smtp ready on $HOST:$PLAIN_PORT,$NOLOGIN_PORT,$TLS_PORT,$OTHER_TLS_PORT" \
    "(PID $(cat "$PIDFILE")), messages saved to $MAILDIR"
}

case "${1:-}" in
  start) start ;;
  stop) stop_pid "$PIDFILE" ;;
  status) pid_alive "$PIDFILE" || exit 1 ;;
  env)
    assign SMTP_HOST "$HOST"
    assign SMTP_PORT "$PLAIN_PORT"
    assign SMTP_NOLOGIN_PORT "$NOLOGIN_PORT"
    assign SMTP_TLS_PORT "$TLS_PORT"
    assign SMTP_OTHER_TLS_PORT "$OTHER_TLS_PORT"
    assign SMTP_TLS_HOST localhost
    assign SMTP_USER "$USER_NAME"
    assign SMTP_PASSWORD "$PASSWORD"
    assign SMTP_MAILDIR "$MAILDIR"
    assign SMTP_CA_FILE "$CERTS/ca.pem"
    assign TEST_CA_FILE "$CERTS/ca.pem"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
