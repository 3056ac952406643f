#!/usr/bin/env bash
# Shows the packaged service at work under its confined unit, on a real systemd:
# a Debian 12 root (debootstrap, reused on later runs) booted with systemd-nspawn,
# the package installed in it, the service started against the project's test
# servers (catalogue, parent server, FTP, Firebird on the host's loopback, which
# the container shares; a parent-server stand-in of its own), one archive synchronized by the scheduled run, and the
# restrictions in force read from /proc/<pid>/status of the running service.
# Then an upgrade (the same package installed again) must restart a running
# service and leave a stopped one stopped. Prints PASS or FAIL at the end.
#
# Run by hand as root; it takes a few minutes (the first debootstrap about 3).
#   scripts/prove-confined-service.sh
# Variables:
#   CONFINED_DIR       work folder (the root, the target folder, logs); default build-confined
#   CONFINED_DEB       a package to install instead of building one with scripts/package.sh
#   CONFINED_GID       the group id shared by the service account and the Firebird server; default 2950
#   CONFINED_KEEP=1    leave the container running at the end (it is powered off otherwise)
#
# The Firebird server of the host writes the restored database at the path the
# service names, so the target folder lies at the same path on the host and in the
# container (a bind mount), outside the folders the unit opens by default: the
# service reaches it through a drop-in with ReadWritePaths=, as an installation
# whose target folder lies elsewhere does. The Firebird server (another account)
# and the service account share only the folder's group.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

[ "$(id -u)" -eq 0 ] || { echo "prove-confined-service: run as root" >&2; exit 2; }

dir=${CONFINED_DIR:-build-confined}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root=$dir/root
target=$dir/target
work=$dir/work
gid=${CONFINED_GID:-2950}
machine=sinc-prova
entity=701
db=sinc_confined

case "$target/" in
  /home/* | /root/* | /run/user/*)
    echo "prove-confined-service: $target lies where the unit hides everything; set CONFINED_DIR elsewhere" >&2
    exit 2
    ;;
esac

failures=0
fail() {
  echo "FALHA: $*" >&2
  failures=$((failures + 1))
}
step() { echo; echo "== $*"; }

export DEBIAN_FRONTEND=noninteractive
missing=()
command -v debootstrap >/dev/null || missing+=(debootstrap)
command -v systemd-nspawn >/dev/null || missing+=(systemd-container)
if [ ${#missing[@]} -gt 0 ]; then
  step "Instalando ${missing[*]}"
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The mirror apt already uses on this machine.
mirror() {
  local uri
  uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -n 1)
  [ -n "$uri" ] ||
    uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      awk '{for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' | grep -v security | head -n 1)
  [ -n "$uri" ] || { echo "prove-confined-service: no apt mirror found in the system's sources" >&2; exit 2; }
  echo "$uri"
}

if [ ! -x "$root/lib/systemd/systemd" ]; then
  step "Criando a raiz Debian 12 em $root (debootstrap, uns 3 minutos)"
  rm -rf "$root.partial"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$root.partial" "$(mirror)" \
    >"$dir/debootstrap.log" 2>&1 || { tail -n 20 "$dir/debootstrap.log" >&2; exit 1; }
  mv "$root.partial" "$root"
fi

if [ -n "${CONFINED_DEB:-}" ]; then
  deb=$(cd "$(dirname "$CONFINED_DEB")" && pwd)/$(basename "$CONFINED_DEB")
else
  step "Construindo o pacote (scripts/package.sh)"
  bash scripts/package.sh >"$dir/package.log" 2>&1 || { tail -n 30 "$dir/package.log" >&2; exit 1; }
  deb=$repo/$(sed -n 's/^package: //p' "$dir/package.log" | tail -n 1)
fi
[ -f "$deb" ] || { echo "prove-confined-service: no package at $deb" >&2; exit 1; }

step "Servidores de teste"
# shellcheck source=services/lib.sh
source scripts/services/lib.sh
services_start -q mariadb parent-server ftp firebird
# A parent-server stand-in of its own, on a free port: the shared one answers what
# the last test asked of it.
parent_port=$("$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PARENT_SALT=$PARENT_SALT "$PYTHON" tests/fixtures/parent_server.py --port "$parent_port" \
  --user "$PARENT_USER" --log "$dir/parent-server.log" >"$dir/parent-server.out" 2>&1 &
parent_pid=$!
trap 'kill "$parent_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  grep -q ready "$dir/parent-server.out" && break
  sleep 0.2
done
grep -q ready "$dir/parent-server.out" || { cat "$dir/parent-server.out" >&2; exit 1; }
sql() { mariadb --no-defaults -h "$CATALOGUE_HOST" -P "$CATALOGUE_PORT" -u "$CATALOGUE_USER" \
  -p"$CATALOGUE_PASSWORD" "$@"; }
fb() { isql-fb -q -user "$FB_TEST_USER" -password "$FB_TEST_PASSWORD" "$@"; }

step "Catálogo $db, arquivo no FTP e banco vivo da entidade $entity em $target"
# The target folder: the shared group, set-group-id so that what the Firebird
# server and the service make inside stays in that group.
rm -rf "$target" "$work" "${FTP_ROOT:?}/confined-$entity"
mkdir -p "$target/$entity" "$work" "$FTP_ROOT/confined-$entity"
chown -R "0:$gid" "$target"
chmod 2770 "$target" "$target/$entity"
chmod 777 "$work"
sql -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4"
sql "$db" <schema/catalogue.sql
sql "$db" <<SQL
INSERT INTO envio_autom (ID, ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, DATAHORA_ENVIO,
  CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES
 (1, $entity, 1, 'confined-$entity', 'CLI${entity}_ANTIGO_FBK.zip', NOW() - INTERVAL 10 DAY, 0, 1, NOW() - INTERVAL 10 DAY),
 (2, $entity, 1, 'confined-$entity', 'CLI${entity}_NOVO_FBK.zip', NOW() - INTERVAL 1 HOUR, 0, 0, NULL);
SQL
# The FTP password as the catalogue stores it, with the alphabet of the package's build.
cache_dir=$(dirname "$deb")
[ -f "$cache_dir/CMakeCache.txt" ] || cache_dir=${PACKAGE_BUILD_DIR:-build-package}
ftp_secret=$(stored_ftp_password "$cache_dir" "$FTP_PASSWORD")
sql "$db" -e "INSERT INTO bkp_config (ID, SERVIDORFTP, USUARIOFTP, SENHAFTP, CONEXAOPASSIVA, CAMINHO)
              VALUES (1, '$FTP_HOST:$FTP_PORT', '$FTP_USER', '$ftp_secret', '1', '/')"
fb >/dev/null <<FBSQL
create database '$FB_TEST_HOST/$FB_TEST_PORT:$target/$entity/CLI$entity.FDB';
create table INFO_CLIENTE (ID integer, NOME varchar(60));
insert into INFO_CLIENTE values (1, 'versão antiga');
commit;
FBSQL
fb >/dev/null <<FBSQL
create database '$FB_TEST_HOST/$FB_TEST_PORT:$work/CLI${entity}_NOVO.fdb';
create table INFO_CLIENTE (ID integer, NOME varchar(60));
insert into INFO_CLIENTE values (1, 'versão nova');
insert into INFO_CLIENTE values (2, 'sincronizado sob a unidade confinada');
commit;
FBSQL
gbak -b -se "$FB_TEST_HOST/$FB_TEST_PORT:service_mgr" -user "$FB_TEST_USER" \
  -password "$FB_TEST_PASSWORD" "$work/CLI${entity}_NOVO.fdb" "$work/CLI${entity}_NOVO.FBK"
(cd "$work" && zip -q "$FTP_ROOT/confined-$entity/CLI${entity}_NOVO_FBK.zip" "CLI${entity}_NOVO.FBK")
ls -ln "$target/$entity"

step "Iniciando o contêiner $machine (systemd-nspawn)"
nspawn_log=$dir/nspawn.log
setsid systemd-nspawn -D "$root" -b -M "$machine" --register=no --keep-unit --console=read-only \
  --bind="$target" >"$nspawn_log" 2>&1 &
nspawn=$!
container_systemd() {
  local child
  for child in $(pgrep -P "$nspawn" 2>/dev/null); do
    [ "$(ps -o comm= -p "$child" 2>/dev/null)" = systemd ] && { echo "$child"; return 0; }
  done
  return 1
}
poweroff() {
  local pid
  if [ "${CONFINED_KEEP:-}" = 1 ]; then
    echo "O contêiner segue ligado: nsenter -t $(container_systemd || echo PID) -a bash"
    return 0
  fi
  if pid=$(container_systemd); then
    nsenter -t "$pid" -a systemctl poweroff >/dev/null 2>&1 || true
  fi
  for _ in $(seq 1 60); do
    kill -0 "$nspawn" 2>/dev/null || return 0
    sleep 0.5
  done
  kill -TERM "$nspawn" 2>/dev/null || true
}
trap 'poweroff; kill "$parent_pid" 2>/dev/null || true' EXIT
pid1=""
for _ in $(seq 1 60); do
  pid1=$(container_systemd) && break
  sleep 0.5
done
[ -n "$pid1" ] || { cat "$nspawn_log" >&2; echo "prove-confined-service: the container did not boot" >&2; exit 1; }
IN=(nsenter -t "$pid1" -a)
state=""
for _ in $(seq 1 120); do
  state=$("${IN[@]}" systemctl is-system-running 2>/dev/null || true)
  case "$state" in running | degraded) break ;; esac
  sleep 0.5
done
echo "systemd do contêiner: PID $pid1 no hospedeiro, $state"

step "Instalando $(basename "$deb") no contêiner"
cp "$deb" "$root/root/"
in_deb=/root/$(basename "$deb")
# A package left by an earlier proof goes first, so that the install is a first one.
: >"$dir/apt.log"
if "${IN[@]}" dpkg-query -W -f='${Status}' sincronizador 2>/dev/null | grep -q 'install ok installed'; then
  "${IN[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq sincronizador >>"$dir/apt.log" 2>&1 ||
    { tail -n 30 "$dir/apt.log" >&2; exit 1; }
fi
"${IN[@]}" apt-get update -qq >>"$dir/apt.log" 2>&1
"${IN[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$in_deb" >>"$dir/apt.log" 2>&1 ||
  { tail -n 30 "$dir/apt.log" >&2; exit 1; }
# A first install neither enables nor starts the service: it has no config.ini yet.
state=$("${IN[@]}" systemctl is-active sincronizador.service || true)
[ "$state" = inactive ] || fail "the first install left the service $state"
if "${IN[@]}" systemctl is-enabled sincronizador.service >/dev/null 2>&1; then
  fail "the first install enabled the service"
fi
"${IN[@]}" sincronizador --version

# The service account joins the group it shares with the Firebird server; the
# drop-in opens the target folder (the README's recipe for a folder elsewhere).
"${IN[@]}" sh -c "getent group $gid >/dev/null || groupadd -g $gid sincfirebird"
"${IN[@]}" usermod -a -G "$(awk -F: -v g="$gid" '$3 == g {print $1}' "$root/etc/group")" sincronizador
mkdir -p "$root/etc/systemd/system/sincronizador.service.d"
printf '[Service]\nReadWritePaths=%s\n' "$target" >"$root/etc/systemd/system/sincronizador.service.d/target.conf"
"${IN[@]}" systemctl daemon-reload

step "config.ini do serviço, com o horário do próximo minuto"
home=$root/var/lib/sincronizador
"${IN[@]}" systemctl stop sincronizador.service 2>/dev/null || true
# A home folder of an earlier proof holds records of runs of a catalogue made anew.
find "$home" -mindepth 1 -delete
# At least 20 s ahead, so that the service sees the hour coming.
start_hour=$("${IN[@]}" date -d '+80 seconds' +%H:%M)
cat >"$home/config.ini" <<INI
[CONFIG]
ID_SISTEMAS=1
INTERVALO_DIAS=5
HOST=$PARENT_HOST
PORT=$parent_port
USER=$PARENT_USER
DELAY_ACTIVE=True
HOUR_START=$start_hour
MIN_FREE_MB=64
ACCESS_SALT=$PARENT_SALT
[MYSQL_BACKUP]
HOST=$CATALOGUE_HOST
PORT=$CATALOGUE_PORT
USER=$CATALOGUE_USER
PASS=$CATALOGUE_PASSWORD
DATABASE=$db
[FIREBIRD]
HOST=$FB_TEST_HOST
PORT=$FB_TEST_PORT
USER=$FB_TEST_USER
PASS=$FB_TEST_PASSWORD
SQL_VALIDACAO=SELECT FIRST 1 1 FROM INFO_CLIENTE
[EMAIL]
ACTIVE=False
[TARGET]
PATH=$target/
INI
"${IN[@]}" chown sincronizador:sincronizador /var/lib/sincronizador/config.ini
"${IN[@]}" chmod 0640 /var/lib/sincronizador/config.ini
echo "HOUR_START=$start_hour (relógio do contêiner: $("${IN[@]}" date +%T))"

# The parent server answers that this contingency server serves the entity.
curl -sf -X POST "http://$PARENT_HOST:$parent_port/_control" \
  -d "{\"body\": \"{\\\"result\\\":[[{\\\"ENT_CODIGO\\\":$entity}]]}\"}" >/dev/null

step "systemctl enable --now sincronizador"
# The container's boots share the host's boot id: the journal is read from here on.
since=$("${IN[@]}" date '+%F %T')
"${IN[@]}" systemctl enable --now sincronizador.service 2>&1 | grep -v '^Created symlink' || true
"${IN[@]}" systemctl is-active sincronizador.service || fail "the service did not start"
main_pid=$("${IN[@]}" systemctl show -p MainPID --value sincronizador.service)
echo "MainPID $main_pid (no contêiner)"

step "Restrições em vigor (/proc/$main_pid/status)"
"${IN[@]}" grep -E '^(Uid|Gid|Groups|NoNewPrivs|Seccomp|Seccomp_filters|CapInh|CapPrm|CapEff|CapBnd|CapAmb):' \
  "/proc/$main_pid/status" | tee "$dir/status.txt"
grep -qP '^NoNewPrivs:\t1$' "$dir/status.txt" || fail "NoNewPrivs is not 1"
grep -qP '^Seccomp:\t2$' "$dir/status.txt" || fail "no system call filter (Seccomp is not 2)"
grep -qP '^CapBnd:\t0+$' "$dir/status.txt" || fail "the capability bounding set is not empty"
grep -qP '^CapEff:\t0+$' "$dir/status.txt" || fail "the service holds capabilities"
grep -qP "^Groups:.*\\b$gid\\b" "$dir/status.txt" || fail "the service is not in the shared group $gid"
echo "-- vistas de dentro do serviço:"
"${IN[@]}" nsenter -t "$main_pid" -m sh -c \
  'for p in /usr /var/lib/sincronizador '"$target"' /home /tmp; do
     printf "%-40s %s\n" "$p" "$(findmnt -n -o OPTIONS --target "$p" | head -n 1 | cut -d, -f1)"
   done; echo "/home: $(ls -A /home 2>&1 | wc -l) entradas"'

step "Aguardando a execução das $start_hour"
run_status=""
for _ in $(seq 1 120); do
  run_status=$(sql -N "$db" -e "SELECT Status FROM contingencia WHERE DataHoraFinal <> '1001-01-01 00:00:00' ORDER BY id DESC LIMIT 1" 2>/dev/null || true)
  [ -n "$run_status" ] && break
  sleep 2
done
echo "-- journal do serviço:"
"${IN[@]}" journalctl --since "$since" -u sincronizador.service --no-pager -o cat | tail -n 40
echo "-- contingencia / contingencia_detalhe / envio_autom:"
sql -t "$db" -e "SELECT id, DataHoraInicio, DataHoraFinal, Status, Entidades, MensagemErro, QtdeArquivos FROM contingencia ORDER BY id"
sql -t "$db" -e "SELECT Id_contingencia, Id_backup, Status, MensagemErro FROM contingencia_detalhe ORDER BY Id_contingencia, Id_backup"
sql -t "$db" -e "SELECT ID, NOME_ARQUIVO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA FROM envio_autom ORDER BY ID"
[ "$run_status" = 0 ] || fail "no run finished without error (last status: ${run_status:-none})"
[ "$(sql -N "$db" -e "SELECT SINC_CONTINGENCIA FROM envio_autom WHERE ID = 2")" = 1 ] ||
  fail "the new archive is not marked synchronized"
echo "-- $target/$entity:"
ls -ln "$target/$entity"
rows=$(fb "$FB_TEST_HOST/$FB_TEST_PORT:$target/$entity/CLI$entity.FDB" <<<"select NOME from INFO_CLIENTE where ID = 2;" 2>&1 || true)
grep -q 'sincronizado sob a unidade confinada' <<<"$rows" || fail "the live database is not the restored one: $rows"
"${IN[@]}" systemctl is-active sincronizador.service >/dev/null || fail "the service stopped after the run"

step "Atualização: um serviço em execução é reiniciado"
before=$("${IN[@]}" systemctl show -p MainPID --value sincronizador.service)
"${IN[@]}" env DEBIAN_FRONTEND=noninteractive dpkg -i "$in_deb" >>"$dir/apt.log" 2>&1 || fail "the upgrade failed"
after=$("${IN[@]}" systemctl show -p MainPID --value sincronizador.service)
echo "MainPID antes $before, depois $after; $("${IN[@]}" systemctl is-active sincronizador.service || true)"
{ [ "$after" != 0 ] && [ "$after" != "$before" ]; } || fail "the upgrade did not restart the running service"

step "Atualização: um serviço parado continua parado"
"${IN[@]}" systemctl stop sincronizador.service
"${IN[@]}" env DEBIAN_FRONTEND=noninteractive dpkg -i "$in_deb" >>"$dir/apt.log" 2>&1 || fail "the upgrade failed"
state=$("${IN[@]}" systemctl is-active sincronizador.service || true)
echo "depois da atualização: $state"
[ "$state" = inactive ] || fail "the upgrade started a stopped service ($state)"

echo
if [ "$failures" -eq 0 ]; then
  echo "PASS: uma sincronização feita pelo serviço confinado; restrições em vigor; atualização correta"
else
  echo "FAIL: $failures verificação(ões) falharam"
  exit 1
fi
