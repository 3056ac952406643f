#!/usr/bin/env bash
# The FTP servers over TLS (explicit, AUTH TLS) of the integration tests, beside the
# plain one of ftp.sh and with the same home folder (FTP_ROOT), so that the tests'
# files are served by all of them.
# Usage: scripts/services/ftps.sh start|stop|status|env
#   127.0.0.1:2131  Debian's vsftpd, TLS required for the login and every transfer,
#                   the data connection required to reuse the control connection's
#                   TLS session (vsftpd's default), a certificate of the test CA for
#                   localhost and 127.0.0.1; anonymous login (any password)
#   127.0.0.1:2135  the same vsftpd, but TLS is offered, not required (a plain
#                   session is served too): the same server with and without TLS
#   127.0.0.1:2132  tests/fixtures/ftp_server.py with TLS required, a self-signed
#                   certificate (no CA vouches for it); the account of ftp.sh
#   127.0.0.1:2133  the same, but a fetch from the start of a file is cut after half
#                   of it, as ftp.sh's cut server does
#   127.0.0.1:2134  the same as 2132, but file contents are sent at ~1 MiB/s or less
#   127.0.0.1:2136  the same as 2132, but with a certificate of the test CA for
#                   another host name (ftp.outro-nome.test) and nothing else
#   127.0.0.1:2137  with that certificate, TLS offered; a fetch from the start of a
#                   file is cut after half of it, and the next control connection
#                   is refused AUTH (a server that stops offering TLS mid-run);
#                   its own log, FTPS_DROPPED_LOG
# Needs root (vsftpd changes to its own account and folder). The accounts are fixed
# test values, not secrets of any deployment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

HOST=127.0.0.1
VSFTPD_PORT=2131
SELF_PORT=2132
SELF_CUT_PORT=2133
SELF_SLOW_PORT=2134
OPTIONAL_PORT=2135
OTHER_NAME_PORT=2136
DROPPED_PORT=2137
OTHER_NAME=ftp.outro-nome.test
USER_NAME=sinc
PASSWORD=sinc-ftp-pw
ANON_USER=anonymous
ANON_PASSWORD=sinc@teste
DIR=$(service_dir ftps)
ROOT=$(service_dir ftp)/root
VSFTPD_PIDFILE=$DIR/vsftpd.pid
VSFTPD_LOG=$DIR/vsftpd.log
OPTIONAL_PIDFILE=$DIR/vsftpd-optional.pid
PY_PIDFILE=$DIR/server.pid
PY_OUT=$DIR/server.out
PY_LOG=$DIR/ftp.log
OTHER_PIDFILE=$DIR/other-name.pid
OTHER_OUT=$DIR/other-name.out
CERTS=$TEST_CERTS

running() {
  pid_alive "$VSFTPD_PIDFILE" && pid_alive "$OPTIONAL_PIDFILE" && pid_alive "$PY_PIDFILE" &&
    pid_alive "$OTHER_PIDFILE"
}
py_ready() { grep -q "ftp-server ready" "$PY_OUT"; }
py_settled() { py_ready || ! pid_alive "$PY_PIDFILE"; }
other_ready() { grep -q "ftp-server ready" "$OTHER_OUT"; }
other_settled() { other_ready || ! pid_alive "$OTHER_PIDFILE"; }
answers() { exec 3<>"/dev/tcp/$HOST/$1" && head -c 3 <&3 | grep -q 220; }

# write_vsftpd_conf FILE PORT REQUIRED(YES|NO) FIRST_PASSIVE_PORT LOG
write_vsftpd_conf() {
  mkdir -p "$DIR/empty"
  chmod 755 "$DIR/empty"
  cat >"$1" <<CONF
listen=YES
listen_ipv6=NO
listen_address=$HOST
listen_port=$2
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$ROOT
no_anon_password=NO
secure_chroot_dir=$DIR/empty
pasv_enable=YES
pasv_min_port=$4
pasv_max_port=$(($4 + 49))
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=$3
force_anon_data_ssl=$3
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$CERTS/ftps-localhost.pem
rsa_private_key_file=$CERTS/ftps-localhost.key
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$5
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
idle_session_timeout=120
data_connection_timeout=120
CONF
}

start() {
  if running; then
    echo "ftps already running"
    return 0
  fi
  stop
  issue_test_certificate ftps-localhost localhost "DNS:localhost,IP:127.0.0.1"
  issue_self_signed_certificate ftps-self localhost
  issue_test_certificate ftps-other "$OTHER_NAME"
  mkdir -p "$ROOT"
  write_vsftpd_conf "$DIR/vsftpd.conf" "$VSFTPD_PORT" YES 30100 "$VSFTPD_LOG"
  write_vsftpd_conf "$DIR/vsftpd-optional.conf" "$OPTIONAL_PORT" NO 30150 "$DIR/vsftpd-optional.log"
  : >"$VSFTPD_LOG"
  vsftpd "$DIR/vsftpd.conf" </dev/null >"$DIR/vsftpd.out" 2>&1 &
  echo $! >"$VSFTPD_PIDFILE"
  vsftpd "$DIR/vsftpd-optional.conf" </dev/null >"$DIR/vsftpd-optional.out" 2>&1 &
  echo $! >"$OPTIONAL_PIDFILE"
  : >"$PY_OUT"
  : >"$PY_LOG"
  FTP_PASSWORD=$PASSWORD "$PYTHON" "$here/../../tests/fixtures/ftp_server.py" \
    --root "$ROOT" --user "$USER_NAME" --port 0 --nosize-port 0 --slow-port 0 \
    --passive-ports 30200-30299 \
    --tls-cert "$CERTS/ftps-self.pem" --tls-key "$CERTS/ftps-self.key" \
    --tls-port "$SELF_PORT" --tls-cut-port "$SELF_CUT_PORT" --tls-slow-port "$SELF_SLOW_PORT" \
    --log "$PY_LOG" </dev/null >"$PY_OUT" 2>&1 &
  echo $! >"$PY_PIDFILE"
  : >"$OTHER_OUT"
  FTP_PASSWORD=$PASSWORD "$PYTHON" "$here/../../tests/fixtures/ftp_server.py" \
    --root "$ROOT" --user "$USER_NAME" --port 0 --nosize-port 0 --slow-port 0 \
    --passive-ports 30300-30349 \
    --tls-cert "$CERTS/ftps-other.pem" --tls-key "$CERTS/ftps-other.key" \
    --tls-port "$OTHER_NAME_PORT" --tls-dropped-port "$DROPPED_PORT" \
    --log "$DIR/other-name.log" </dev/null >"$OTHER_OUT" 2>&1 &
  echo $! >"$OTHER_PIDFILE"
  wait_until 15 py_settled || true
  wait_until 15 other_settled || true
  if ! py_ready || ! other_ready || ! await_server "$VSFTPD_PIDFILE" answers "$VSFTPD_PORT" ||
    ! await_server "$OPTIONAL_PIDFILE" answers "$OPTIONAL_PORT"; then
    echo "ftps did not start; its output:" >&2
    cat "$PY_OUT" "$OTHER_OUT" "$DIR/vsftpd.out" "$DIR/vsftpd-optional.out" >&2
    stop
    return 1
  fi
  echo "ftps ready on $HOST:$VSFTPD_PORT (vsftpd), $OPTIONAL_PORT (vsftpd, TLS optional)," \
    "$OTHER_NAME_PORT (certificate for $OTHER_NAME), $DROPPED_PORT (TLS dropped after a cut)," \
    "$SELF_PORT (self-signed)," \
    "$SELF_CUT_PORT (self-signed, cut), $SELF_SLOW_PORT (self-signed, slow), home $ROOT"
}

stop() {
  stop_pid "$VSFTPD_PIDFILE"
  stop_pid "$OPTIONAL_PIDFILE"
  stop_pid "$PY_PIDFILE"
  stop_pid "$OTHER_PIDFILE"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) running || exit 1 ;;
  env)
    assign FTPS_HOST "$HOST"
    assign FTPS_VSFTPD_PORT "$VSFTPD_PORT"
    assign FTPS_VSFTPD_USER "$ANON_USER"
    assign FTPS_VSFTPD_PASSWORD "$ANON_PASSWORD"
    assign FTPS_VSFTPD_LOG "$VSFTPD_LOG"
    assign FTPS_VSFTPD_OPTIONAL_PORT "$OPTIONAL_PORT"
    assign FTPS_SELF_PORT "$SELF_PORT"
    assign FTPS_OTHER_NAME_PORT "$OTHER_NAME_PORT"
    assign FTPS_DROPPED_PORT "$DROPPED_PORT"
    assign FTPS_DROPPED_LOG "$DIR/other-name.log"
    assign FTPS_SELF_CUT_PORT "$SELF_CUT_PORT"
    assign FTPS_SELF_SLOW_PORT "$SELF_SLOW_PORT"
    assign FTPS_USER "$USER_NAME"
    assign FTPS_PASSWORD "$PASSWORD"
    assign FTPS_LOG "$PY_LOG"
    assign FTPS_ROOT "$ROOT"
    assign TEST_CA_FILE "$CERTS/ca.pem"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
