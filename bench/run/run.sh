#!/usr/bin/env bash
# A whole synchronization run of the program against the same steps done by hand.
#
#   bench/run/run.sh BUILD_DIR [--compare] [--memory] [--slow-link] [--monitoring]
#                    [--parallel] [--entities N] [--size-mb M] [--rounds K]
#                    [--slow-rounds K] [--keep-logs DIR]
#
#   --compare    (the default) N entities with a backup of M MiB each (default 4 and
#                50; or ENTITIES, SIZE_MB): K rounds (default 7; ROUNDS) of
#                `sincronizador --once` (A) and of by_hand.sh (B), alternating; the
#                times of each way, the program's per-step split and the ratio
#   --memory     one run of the program with one entity and a 1 GiB backup: its
#                peak memory
#   --slow-link  N entities over an FTP link throttled so that one download takes
#                about as long as one archive turn: K rounds (default 5;
#                SLOW_ROUNDS) of the program with [CONFIG] OVERLAP=False and =True
#   --monitoring N entities: K rounds of the program with the turn history and
#                the metrics file on (METRICS_FILE set) and off (no METRICS_FILE, and
#                a folder in the history file's place, so that the run cannot open it
#                and writes nothing), alternating; the ratio on/off
#   --parallel   N entities (default 8 here) with a backup of M MiB each: K rounds
#                (default 3; PARALLEL_ROUNDS, or --rounds) of the program with
#                [CONFIG] OVERLAP=True and PARALLEL_TURNS=1 and =2, alternating;
#                both ways' split, the ratio two/one and the ideal ratio from the
#                one-turn runs' split on this machine's cores
#   --keep-logs  copies each run's output, its lines stamped with the seconds since
#                the start (and each --parallel run's history, as JSON), into DIR
#
# BUILD_DIR holds a build of the program (src/app/sincronizador); nothing is built
# here. The test servers it needs are started when they are not running, and only
# those are stopped at the end. Everything it generates (a temp folder, a folder in
# the FTP server's home, a catalogue database) is deleted on the way out, and the
# parent server's stand-in gets its default answer back.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/services/lib.sh
source "$repo/scripts/services/lib.sh"
# shellcheck source=setup.sh
source "$here/setup.sh"

usage() { sed -n '3,6p' "$0" | sed 's/^# *//'; }

build=${1:-}
if [ -z "$build" ] || [ "${build#-}" != "$build" ]; then
  usage >&2
  exit 2
fi
shift
build=$(cd "$build" && pwd)
# Empty: each part's own default.
entities_asked=${ENTITIES:-}
size_asked=${SIZE_MB:-50}
rounds_asked=""
slow_rounds=${SLOW_ROUNDS:-5}
keep_logs=""
parts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --compare | --memory | --slow-link | --monitoring | --parallel) parts+=("${1#--}") ;;
    --entities) entities_asked=$2; shift ;;
    --size-mb) size_asked=$2; shift ;;
    --rounds) rounds_asked=$2; shift ;;
    --slow-rounds) slow_rounds=$2; shift ;;
    --keep-logs) keep_logs=$(mkdir -p "$2" && cd "$2" && pwd); shift ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[ ${#parts[@]} -gt 0 ] || parts=(compare)
rounds=${rounds_asked:-${ROUNDS:-7}}
parallel_rounds=${rounds_asked:-${PARALLEL_ROUNDS:-3}}

program=$build/src/app/sincronizador
if [ ! -x "$program" ]; then
  echo "no program at $program: build the target sincronizador first" >&2
  exit 2
fi

work=""
ftp_dir=""
db=""
slow_pid=""
parent_answered=""

# Removes what one part set up: the catalogue first (sql reads its account file in
# the temp folder), then the archives and the temp folder.
discard() {
  if [ -n "$slow_pid" ]; then
    kill "$slow_pid" 2>/dev/null || true
    wait "$slow_pid" 2>/dev/null || true
    slow_pid=""
  fi
  if [ -n "$keep_logs" ] && [ -n "$work" ]; then
    cp "$work/runs"/*.txt "$work/runs"/*.json "$keep_logs"/ 2>/dev/null || true
  fi
  if [ -n "$db" ]; then sql -e "DROP DATABASE IF EXISTS $db" 2>/dev/null || true; fi
  [ -n "$ftp_dir" ] && rm -rf "$ftp_dir"
  [ -n "$work" ] && rm -rf "$work"
  db="" ftp_dir="" work=""
}

cleanup() {
  discard
  [ -n "$parent_answered" ] && restore_parent_answer
  services_stop_started
}
trap cleanup EXIT

services_start -q mariadb parent-server ftp firebird

# prepare N MIB: the servers' side and the program's home for N entities with a
# backup of MIB MiB each (setup.sh reads $entity_count and $size_mib).
prepare() {
  entity_count=$1
  size_mib=$2
  work=$(mktemp -d "${TMPDIR:-/tmp}/run-bench-XXXXXX")
  target=$work/bancos
  ftp_dir=$FTP_ROOT/$(basename "$work")
  db=sinc_runbench_$$
  mkdir -p "$work/runs"
  : >"$work/runs.tsv"
  write_secrets
  echo "== $entity_count entities, backups of $size_mib MiB: making the backups..."
  make_archives
  make_catalogue
  write_home
  answer_entities
  parent_answered=1
  export_by_hand_settings
  echo "   archive of $(awk -v b="$archive_bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB" \
    "per entity, on the FTP server under $(basename "$ftp_dir")/"
}

# timed WAY ROUND COMMAND...: one run after a reset; its record goes to runs.tsv
# and its total to $seconds, its peak memory to $peak_kib.
timed() {
  local way=$1 round=$2 stamped result status
  shift 2
  reset_round
  stamped=$work/runs/$way-$round.txt
  result=$(XDG_CONFIG_HOME=$work/account/config XDG_RUNTIME_DIR=$work/account/runtime \
    "$PYTHON" "$here/timed_run.py" "$stamped" -- "$@")
  seconds=$(sed -n 's/.*total=\([^ ]*\).*/\1/p' <<<"$result")
  status=$(sed -n 's/.*status=\([^ ]*\).*/\1/p' <<<"$result")
  peak_kib=$(sed -n 's/.*peak_kib=\([^ ]*\).*/\1/p' <<<"$result")
  if [ "$status" != 0 ]; then
    echo "$way, round $round: exit status $status; its last lines:" >&2
    tail -20 "$stamped" | cut -f2- >&2
    return 1
  fi
  check_round "$way"
  printf '%s\t%d\t%s\t%s\n' "$way" "$round" "$seconds" "$stamped" >>"$work/runs.tsv"
}

program_run() { timed "$1" "$2" "$program" --once --home "$work/home"; }
by_hand_run() { timed "$1" "$2" bash "$here/by_hand.sh"; }

# `count` rounds of two ways, each a command given the round that leaves its time
# in $seconds, printed per round under the names `name_a` and `name_b`. The order
# alternates, so neither way always runs second on a warm cache.
alternate_rounds() {
  local count=$1 name_a=$2 run_a=$3 name_b=$4 run_b=$5 round a b
  for ((round = 1; round <= count; round++)); do
    if ((round % 2)); then
      "$run_a" "$round"; a=$seconds
      "$run_b" "$round"; b=$seconds
    else
      "$run_b" "$round"; b=$seconds
      "$run_a" "$round"; a=$seconds
    fi
    printf 'round %2d   %s %7.2f s   %s %7.2f s\n' "$round" "$name_a" "$a" "$name_b" "$b"
  done
}

compare_program() { program_run program "$1"; }
compare_shell() { by_hand_run shell "$1"; }

compare() {
  prepare "${entities_asked:-4}" "$size_asked"
  echo "== Whole run: A sincronizador --once, B the same steps by hand; $rounds rounds"
  alternate_rounds "$rounds" A compare_program B compare_shell
  "$PYTHON" "$here/figures.py" compare "$work/runs.tsv"
  discard
}

memory() {
  prepare 1 1024
  echo "== Memory: one run of the program with a 1 GiB backup"
  program_run program 1
  "$PYTHON" "$here/figures.py" steps "$work/runs.tsv"
  printf 'run %.2f s; peak memory of the program: %.1f MiB (goal < 64 MiB)\n' "$seconds" \
    "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')"
  discard
}

# A second FTP server on the same home, on free ports of its own, whose throttled
# port sends at `rate` bytes a second; its PID goes to $slow_pid, the port to
# $slow_port.
start_slow_ftp() {
  local rate=$1 ports
  read -r -a ports < <("$PYTHON" -c '
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
  "$PYTHON" "$repo/tests/fixtures/ftp_server.py" --root "$FTP_ROOT" --user "$FTP_USER" \
    --port "${ports[0]}" --nosize-port "${ports[1]}" --slow-port "${ports[2]}" \
    --slow-rate "$rate" --log "$work/slow-ftp.log" </dev/null >"$work/slow-ftp.out" 2>&1 &
  slow_pid=$!
  if ! wait_until 15 grep -q "ftp-server ready" "$work/slow-ftp.out"; then
    echo "the throttled FTP server did not start:" >&2
    cat "$work/slow-ftp.out" >&2
    return 1
  fi
  slow_port=${ports[2]}
}

slow_serial() { write_config False; program_run serial "$1"; }
slow_overlapped() { write_config True; program_run overlapped "$1"; }

slow_link() {
  local turn download rate
  prepare "${entities_asked:-4}" "$size_asked"
  echo "== Slow link: one fast run first, for the length of a turn"
  program_run fast 0
  turn=$("$PYTHON" "$here/figures.py" turn "$work/runs/fast-0.txt")
  # The fixture's throttle sends `rate` bytes in one burst and pauses about two
  # seconds after every second burst: an archive of x bursts takes 2 * floor(x / 2)
  # seconds, not x. So x is chosen to make that the even number of seconds nearest
  # to P (at least 2), rather than P itself.
  download=$(awk -v p="$turn" 'BEGIN { k = int(p / 2 + 0.5); print (k < 1 ? 1 : k) * 2 }')
  rate=$(awk -v b="$archive_bytes" -v d="$download" 'BEGIN { printf "%d", b / (d + 0.5) }')
  start_slow_ftp "$rate"
  use_ftp_port "$slow_port"
  echo "   turn after the download P = $turn s; the link: $rate bytes/s" \
    "($(awk -v r="$rate" 'BEGIN { printf "%.1f", r / 1048576 }') MiB/s), a download" \
    "about $download s"
  echo "== $slow_rounds rounds: [CONFIG] OVERLAP=False (serial) and OVERLAP=True (overlapped)"
  alternate_rounds "$slow_rounds" serial slow_serial overlapped slow_overlapped
  "$PYTHON" "$here/figures.py" slow "$work/runs.tsv"
  discard
}

# The history and the metrics on: a history that grows with every round, as an
# installation's does.
monitoring_on() {
  write_config False "METRICS_FILE=$work/sincronizador.prom"
  [ -d "$work/home/history.sqlite3" ] && rmdir "$work/home/history.sqlite3"
  program_run on "$1"
}

# Off: no metrics file, and a history the run cannot open (one warning line).
monitoring_off() {
  write_config False
  mv "$work/home/history.sqlite3" "$work/history.kept" 2>/dev/null || true
  mkdir -p "$work/home/history.sqlite3"
  program_run off "$1"
  rmdir "$work/home/history.sqlite3"
  mv "$work/history.kept" "$work/home/history.sqlite3" 2>/dev/null || true
}

monitoring() {
  prepare "${entities_asked:-4}" "$size_asked"
  echo "== History and metrics on and off; $rounds rounds"
  alternate_rounds "$rounds" on monitoring_on off monitoring_off
  "$PYTHON" "$here/figures.py" monitoring "$work/runs.tsv"
  discard
}

# One run with OVERLAP=True and up to `slots` turns at once, from an empty turn
# history, which is then read back beside the run's stamped output
# (runs/WAY-ROUND.history.json) for figures.py to check its split against.
parallel_run() {
  local way=$1 slots=$2 round=$3
  write_config True "PARALLEL_TURNS=$slots"
  rm -f "$work/home/history.sqlite3" "$work/home/history.sqlite3"-*
  program_run "$way" "$round"
  "$program" --history --json --home "$work/home" >"$work/runs/$way-$round.history.json"
}

# Two turns at once against one. Both ways download in a worker of their own
# (OVERLAP=True), one archive at a time and in order; only the number of turns
# that may run at once differs. figures.py prints both splits and
#
#   parallel/serial turns: R (ideal I)
#
# R = median run time with two slots / median with one. I comes from the one-slot
# runs' split alone: per archive the median download d and turn p (extraction,
# restore, validations, swap, catalogue, clean-up), n archives, and the fixed
# part F (the run's time covered by neither a download nor a turn). Downloads stay
# one at a time and overlap the turns; a turn starts once its download ended and
# a slot is free; with s slots the run's downloads and turns take
#   M(s) = max(n*d + p, j*d + ceil(n/s)*p),  j = n - s*(ceil(n/s) - 1)
# (either the downloads bound it, then the last turn; or the turns do, s at a
# time), and I = (F + M(s)) / (F + M(1)) with s = min(2, cores): turns beside
# each other on cores of their own take as long as one alone.
# Goals: R <= 0.65 and R <= 1.15 * I.
parallel_one() { parallel_run n1 1 "$1"; }
parallel_two() { parallel_run n2 2 "$1"; }

parallel() {
  prepare "${entities_asked:-8}" "$size_asked"
  echo "== Parallel turns: $parallel_rounds rounds of the program, [CONFIG] OVERLAP=True both" \
    "ways, PARALLEL_TURNS=1 (N=1) and =2 (N=2), alternating: only the number of turns at" \
    "once differs; $(nproc) cores"
  alternate_rounds "$parallel_rounds" N=1 parallel_one N=2 parallel_two
  "$PYTHON" "$here/figures.py" parallel "$work/runs.tsv" "$(nproc)"
  discard
}

for part in "${parts[@]}"; do
  case "$part" in
    compare) compare ;;
    memory) memory ;;
    slow-link) slow_link ;;
    monitoring) monitoring ;;
    parallel) parallel ;;
  esac
done
