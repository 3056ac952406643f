#!/usr/bin/env bash
# A private Firebird 3 server on 127.0.0.1:3052 that restores and opens the test
# databases.
#   scripts/services/firebird.sh start   start it (nothing happens when it runs)
#   scripts/services/firebird.sh stop    stop the server this script started
#   scripts/services/firebird.sh status  exit status 0 when the server of this script runs
#   scripts/services/firebird.sh env     print the FB_TEST_* variables tests read
# The instance has its own root folder (FBROOT) under "$(service_dir firebird)": its
# own firebird.conf, security database with SYSDBA's test password, and lock folder,
# so the machine's own Firebird installation and its SYSDBA password stay untouched.
# The server runs as the calling user; as root it can read and write test files
# anywhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

PORT=3052
HOST=127.0.0.1
TEST_USER=SYSDBA
TEST_PASSWORD=masterkey-test

FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_SHARE=/usr/share/firebird/3.0
SERVER=/usr/sbin/firebird
# The server always writes its log here, whatever FBROOT is.
SERVER_LOG=/var/log/firebird/firebird3.0.log

dir=$(service_dir firebird)
fbroot="$dir/root"
lockdir="$fbroot/lock"
pidfile="$dir/server.pid"

# Every embedded tool and the server see only this instance's root and lock folder.
instance() { env FIREBIRD="$fbroot" FIREBIRD_LOCK="$lockdir" "$@"; }

ping_server() {
  fbsvcmgr "$HOST/$PORT:service_mgr" -user "$TEST_USER" -password "$TEST_PASSWORD" \
    info_server_version
}

fail_with_log() {
  echo "firebird: $1" >&2
  if [ -f "$dir/stdout.log" ]; then
    echo "--- last lines of $dir/stdout.log ---" >&2
    tail -n 20 "$dir/stdout.log" >&2
  fi
  if [ -r "$SERVER_LOG" ]; then
    echo "--- last lines of $SERVER_LOG ---" >&2
    tail -n 30 "$SERVER_LOG" >&2
  fi
  exit 1
}

# The instance's root folder, made once: configuration, the links to the package's
# message file, character sets and UDFs, and the security database with SYSDBA.
make_root() {
  [ -f "$fbroot/security3.fdb" ] && return
  rm -rf "$fbroot"
  mkdir -p "$fbroot" "$lockdir"
  cat >"$fbroot/firebird.conf" <<CONF
RemoteServicePort = $PORT
RemoteBindAddress = $HOST
SecurityDatabase = $fbroot/security3.fdb
UdfAccess = None
CONF
  cp /etc/firebird/3.0/plugins.conf "$fbroot/plugins.conf"
  : >"$fbroot/databases.conf"
  # Without intl the server's log fills with character-set load errors.
  for item in firebird.msg intl UDF; do
    ln -s "$FB_LIB/$item" "$fbroot/$item"
  done
  if ! {
    echo "create database '$fbroot/security3.fdb';" | instance isql-fb -q &&
      instance isql-fb -q -user SYSDBA -i "$FB_SHARE/security.sql" "$fbroot/security3.fdb" &&
      echo "create or alter user $TEST_USER password '$TEST_PASSWORD';" |
      instance isql-fb -q -user SYSDBA "$fbroot/security3.fdb"
  } >"$dir/setup.log" 2>&1; then
    cat "$dir/setup.log" >&2
    rm -rf "$fbroot"
    fail_with_log "creating the instance's security database failed"
  fi
}

start() {
  pid_alive "$pidfile" && return
  make_root
  mkdir -p "$lockdir"
  # Only root can make the log file; the server runs without it otherwise.
  mkdir -p "$(dirname "$SERVER_LOG")" 2>/dev/null && touch "$SERVER_LOG" 2>/dev/null ||
    echo "firebird: cannot write $SERVER_LOG; the server will not log" >&2
  # setsid keeps the server out of the caller's terminal signals; in a script the
  # background job is no group leader, so setsid execs and $! is the server itself.
  # The server must not inherit the lock (fd 9): it would hold it for its whole life.
  # Started directly, not through a shell function, so that $! is the server's PID.
  FIREBIRD="$fbroot" FIREBIRD_LOCK="$lockdir" setsid "$SERVER" \
    </dev/null >>"$dir/stdout.log" 2>&1 9>&- &
  echo $! >"$pidfile"
  local waited=0
  await_server "$pidfile" ping_server || waited=$?
  case $waited in
    1) fail_with_log "the server stopped while starting" ;;
    2) stop_pid "$pidfile"; fail_with_log "the server did not answer within 30 s" ;;
  esac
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
    assign FB_TEST_HOST "$HOST"
    assign FB_TEST_PORT "$PORT"
    assign FB_TEST_USER "$TEST_USER"
    assign FB_TEST_PASSWORD "$TEST_PASSWORD"
    assign FBROOT "$fbroot"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac
