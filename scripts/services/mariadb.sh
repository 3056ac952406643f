#!/usr/bin/env bash
# A private MariaDB server on 127.0.0.1:33306 that holds the test catalogue. It
# offers TLS (optional for clients) with a certificate of the test CA for
# "localhost" and 127.0.0.1.
#   scripts/services/mariadb.sh start   start it (or, when it runs, only ensure the
#                                       database and user exist)
#   scripts/services/mariadb.sh stop    stop the server this script started
#   scripts/services/mariadb.sh status  exit status 0 when the server of this script runs
#   scripts/services/mariadb.sh env     print the CATALOGUE_* variables tests read
# Data, socket, PID file, temporary files and error log live under
# "$(service_dir mariadb)". The test user may create databases named sinc_*, so tests
# can make throw-away catalogues of their own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

PORT=33306
HOST=127.0.0.1
DB=sinc_test
TEST_USER=sinc
TEST_PASSWORD=sinc-test-pw
SCHEMA="$here/../../schema/catalogue.sql"

dir=$(service_dir mariadb)
data="$dir/data"
tmp="$dir/tmp"
errlog="$dir/error.log"
pidfile="$dir/server.pid"
# A Unix socket path holds at most 107 bytes; a long services folder gets a short
# socket path of its own under /tmp.
socket="$dir/mariadbd.sock"
if [ "${#socket}" -gt 107 ]; then
  socket="/tmp/sinc-mariadb-$(printf '%s' "$dir" | md5sum | cut -c1-16).sock"
fi
# The server's own account for administration: root logs in over the socket only.
admin=$(id -un)

client() { mariadb --no-defaults --default-character-set=utf8mb4 -u "$admin" -S "$socket" "$@"; }

ping_server() { mariadb-admin --no-defaults -u "$admin" -S "$socket" ping; }

ensure_catalogue() {
  client <<SQL
CREATE DATABASE IF NOT EXISTS \`$DB\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS '$TEST_USER'@'$HOST' IDENTIFIED BY '$TEST_PASSWORD';
ALTER USER '$TEST_USER'@'$HOST' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL PRIVILEGES ON \`sinc\\_%\`.* TO '$TEST_USER'@'$HOST';
SQL
  if [ -f "$SCHEMA" ]; then client "$DB" <"$SCHEMA"; fi
}

fail_with_log() {
  echo "mariadb: $1" >&2
  if [ -f "$errlog" ]; then
    echo "--- last lines of $errlog ---" >&2
    tail -n 30 "$errlog" >&2
  fi
  exit 1
}

start() {
  if pid_alive "$pidfile"; then
    ensure_catalogue
    return
  fi
  mkdir -p "$tmp"
  issue_test_certificate mariadb localhost "DNS:localhost,IP:127.0.0.1"
  local as_user=()
  [ "$(id -u)" = 0 ] && as_user=(--user=root)
  if [ ! -d "$data/mysql" ]; then
    rm -rf "$data"
    if ! mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$data" \
        --auth-root-authentication-method=socket --auth-root-socket-user="$admin" \
        --skip-test-db >"$dir/install.log" 2>&1; then
      cat "$dir/install.log" >&2
      rm -rf "$data"
      fail_with_log "creating the data folder failed"
    fi
  fi
  # The server must not inherit the lock (fd 9): it would hold it for its whole life.
  /usr/sbin/mariadbd --no-defaults "${as_user[@]}" --datadir="$data" \
    --port="$PORT" --bind-address="$HOST" --socket="$socket" \
    --pid-file="$dir/mariadbd.pid" --tmpdir="$tmp" --log-error="$errlog" \
    --skip-name-resolve --innodb-buffer-pool-size=64M \
    --innodb-flush-log-at-trx-commit=2 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --ssl-ca="$TEST_CERTS/ca.pem" --ssl-cert="$TEST_CERTS/mariadb.pem" \
    --ssl-key="$TEST_CERTS/mariadb.key" \
    </dev/null >>"$dir/stdout.log" 2>&1 9>&- &
  echo $! >"$pidfile"
  local waited=0
  await_server "$pidfile" ping_server || waited=$?
  case $waited in
    1) fail_with_log "the server stopped while starting" ;;
    2) stop_pid "$pidfile"; fail_with_log "the server did not answer within 30 s" ;;
  esac
  ensure_catalogue
}

case "${1:-}" in
  start | stop)
    # Two scripts (parallel test runs) must not start or stop the server at once.
    exec 9>"$dir/lock"
    flock -w 120 9
    if [ "$1" = start ]; then start; else stop_pid "$pidfile"; fi
    ;;
  status) pid_alive "$pidfile" || exit 1 ;;
  env)
    assign CATALOGUE_HOST "$HOST"
    assign CATALOGUE_PORT "$PORT"
    assign CATALOGUE_USER "$TEST_USER"
    assign CATALOGUE_PASSWORD "$TEST_PASSWORD"
    assign CATALOGUE_DB "$DB"
    assign CATALOGUE_CA_FILE "$TEST_CERTS/ca.pem"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
