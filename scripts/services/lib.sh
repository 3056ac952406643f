# Shared helpers of the test-server scripts. Each server script is run as
#   scripts/services/NAME.sh start|stop|status|env
# (status: exit status 0 when the server of that script runs)
# and keeps everything (data, logs, PID file) under "$(service_dir NAME)".
# shellcheck shell=bash

SERVICES_ROOT=${SINCRONIZADOR_SERVICES_DIR:-${TMPDIR:-/tmp}/sincronizador-services}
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

# Prints NAME='VALUE', the value quoted so that the line can be eval'ed by a shell
# (the "env" command of every server script).
assign() { printf "%s='%s'\n" "$1" "${2//\'/\'\\\'\'}"; }
