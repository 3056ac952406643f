#!/usr/bin/env bash
# SMTP servers for the integration tests on 127.0.0.1 (tests/fixtures/smtp_server.py):
#   2525 plain with AUTH LOGIN (and STARTTLS offered), 4465 implicit TLS with a
#   certificate for "localhost", 4466 implicit TLS with a certificate for another
#   host name, 2526 plain without LOGIN that refuses recipients @recusado.test.
# Usage: scripts/services/smtp.sh start|stop|status|env
# The certificates come from a test CA made here with openssl; tests trust it by
# naming SMTP_CA_FILE, never through the system's store. Received messages are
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
CERTS=$DIR/certs

ready() { grep -q "smtp-server ready" "$OUTFILE"; }
settled() { ready || ! pid_alive "$PIDFILE"; }

# A CA and two server certificates signed by it; made once, kept for later runs.
make_certificates() {
  [ -s "$CERTS/other.pem" ] && return 0
  rm -rf "$CERTS"
  mkdir -p "$CERTS"
  (
    cd "$CERTS"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
      -subj "/CN=Sincronizador Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    for pair in "localhost:localhost" "other:$OTHER_NAME"; do
      local name=${pair%%:*} cn=${pair#*:}
      openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
        -subj "/CN=$cn" 2>/dev/null
      printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        "$cn" >"$name.ext"
      openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out "$name.pem" -days 3650 -extfile "$name.ext" 2>/dev/null
    done
    chmod 600 ./*.key
  )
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
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
