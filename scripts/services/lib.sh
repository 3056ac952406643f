# Shared helpers of the test-server scripts. Each server script is run as
#   scripts/services/NAME.sh start|stop|status|env
# (status: exit status 0 when the server of that script runs)
# and keeps everything (data, logs, PID file) under "$(service_dir NAME)".
# Scripts that need servers (tests, demo, benchmarks) source this file and use
# services_start and services_stop_started.
# shellcheck shell=bash

SERVICES_ROOT=${SINCRONIZADOR_SERVICES_DIR:-${TMPDIR:-/tmp}/sincronizador-services}
# The folder of the server scripts (this file's folder).
SERVICES_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Debian's interpreter, which sees Debian's Python modules (the first python3 on
# PATH may be another one).
PYTHON=/usr/bin/python3

service_dir() {
  local dir="$SERVICES_ROOT/$1"
  mkdir -p "$dir"
  echo "$dir"
}

# True when the PID in the file names a live process (a zombie counts as dead).
pid_alive() {
  local pidfile=$1 pid state
  [ -s "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  state=$(ps -o stat= -p "$pid" 2>/dev/null | tr -d ' ') || return 1
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# Stops the process whose PID is in the file: TERM, up to 15 s, then KILL.
stop_pid() {
  local pidfile=$1 pid
  if pid_alive "$pidfile"; then
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 150); do pid_alive "$pidfile" || break; sleep 0.1; done
    pid_alive "$pidfile" && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# Waits up to 30 s for a server just started: until the check command answers.
# Returns 1 at once when the process of the PID file has died (port taken, bad
# option; the PID file is removed), 2 when it never answered.
await_server() {
  local pidfile=$1
  shift
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    if ! pid_alive "$pidfile"; then
      rm -f "$pidfile"
      return 1
    fi
    sleep 0.1
  done
  return 2
}

# Runs the command until it succeeds, every 0.1 s, for at most SECONDS_ seconds.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The test CA that every TLS server of the tests presents certificates of; tests
# trust it by naming its file, never through the system's store. Made once, kept
# for later runs, shared by the server scripts.
TEST_CERTS=$SERVICES_ROOT/certs

# Makes the test CA when it is missing: $TEST_CERTS/ca.pem and ca.key.
make_test_ca() {
  [ -s "$TEST_CERTS/ca.pem" ] && [ -s "$TEST_CERTS/ca.key" ] && return 0
  mkdir -p "$TEST_CERTS"
  (
    cd "$TEST_CERTS"
    rm -f ./*.pem ./*.key ./*.csr ./*.ext ./*.srl
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
      -subj "/CN=Sincronizador Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    chmod 600 ca.key
  )
}

# issue_test_certificate NAME CN [SAN]
# Makes $TEST_CERTS/NAME.pem and NAME.key, a server certificate for CN signed by
# the test CA (SAN: "DNS:CN" unless given, e.g. "DNS:localhost,IP:127.0.0.1").
# An existing pair is kept.
issue_test_certificate() {
  local name=$1 cn=$2 san=${3:-DNS:$2}
  make_test_ca
  [ -s "$TEST_CERTS/$name.pem" ] && [ -s "$TEST_CERTS/$name.key" ] && return 0
  (
    cd "$TEST_CERTS"
    openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
      -subj "/CN=$cn" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      "$san" >"$name.ext"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
      -out "$name.pem" -days 3650 -extfile "$name.ext" 2>/dev/null
    chmod 600 "$name.key"
  )
}

# issue_self_signed_certificate NAME CN
# Makes $TEST_CERTS/NAME.pem and NAME.key, a certificate for CN that no CA signed
# (the kind a server that was never given one presents). An existing pair is kept.
issue_self_signed_certificate() {
  local name=$1 cn=$2
  mkdir -p "$TEST_CERTS"
  [ -s "$TEST_CERTS/$name.pem" ] && [ -s "$TEST_CERTS/$name.key" ] && return 0
  (
    cd "$TEST_CERTS"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.pem" \
      -days 3650 -subj "/CN=$cn" -addext "subjectAltName=DNS:$cn" 2>/dev/null
    chmod 600 "$name.key"
  )
}

# Prints NAME='VALUE', the value quoted so that the line can be eval'ed by a shell
# (the "env" command of every server script).
assign() { printf "%s='%s'\n" "$1" "${2//\'/\'\\\'\'}"; }

# The servers that services_start started, oldest first.
SERVICES_STARTED=()
SERVICES_QUIET=""

# services_start [-q] NAME...
# Starts each named server that is not running, in the order given, and exports the
# variables of each (host, port, user, password: its "env" output). A server that
# was already running is used as it is and left running; on it "start" only makes
# sure of what the tests need (e.g. the catalogue's database and user). -q keeps
# the server scripts' messages off the output. The caller stops what was started
# with services_stop_started, normally from its EXIT trap, set before this call.
services_start() {
  if [ "${1:-}" = -q ]; then
    SERVICES_QUIET=1
    shift
  fi
  local s
  for s in "$@"; do
    if bash "$SERVICES_SCRIPTS/$s.sh" status; then
      [ -n "$SERVICES_QUIET" ] || echo "$s: already running; used and left running"
    else
      # Noted before the start, so that a start failing half-way is cleaned up too.
      SERVICES_STARTED+=("$s")
    fi
    services_run_script "$s" start
    eval "$(bash "$SERVICES_SCRIPTS/$s.sh" env | sed 's/^/export /')"
  done
}

# Stops the servers that services_start started, newest first, and forgets them.
# Never fails: it runs on the way out.
services_stop_started() {
  local i
  for ((i = ${#SERVICES_STARTED[@]} - 1; i >= 0; i--)); do
    services_run_script "${SERVICES_STARTED[i]}" stop || true
  done
  SERVICES_STARTED=()
}

# Runs one server script's command, its messages dropped under services_start -q.
services_run_script() {
  if [ -n "$SERVICES_QUIET" ]; then
    bash "$SERVICES_SCRIPTS/$1.sh" "$2" >/dev/null
  else
    bash "$SERVICES_SCRIPTS/$1.sh" "$2"
  fi
}

# TEXT in the 5-bit text codec of the build in BUILD_DIR: how the catalogue keeps
# the FTP password (bkp_config.SENHAFTP). Usage: stored_ftp_password BUILD_DIR TEXT
stored_ftp_password() {
  local alphabet
  alphabet=$(sed -n 's/^BASE31_ALPHABET:STRING=//p' "$1/CMakeCache.txt")
  "$PYTHON" - "$alphabet" "$2" <<'PY'
import sys
alphabet, text = sys.argv[1], sys.argv[2]
bits = "".join(format(ord(c) & 0xFF, "08b") for c in text)
bits += "0" * (-len(bits) % 5)
print("".join(alphabet[int(bits[i:i + 5], 2)] for i in range(0, len(bits), 5)))
PY
}
