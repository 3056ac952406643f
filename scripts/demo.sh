#!/usr/bin/env bash
# The demo: one whole synchronization run against local servers on loopback
# (catalogue, parent server, FTP, Firebird), started by the project's own scripts.
#
#   scripts/demo.sh            one headless run (--once); run it again and the second
#                              run finds nothing due
#   scripts/demo.sh --window   the same setup in the desktop window (needs a display)
#   scripts/demo.sh --reset    forget the demo's data and seed it anew
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
mode=once
for arg in "$@"; do
  case "$arg" in
    --window) mode=window ;;
    --reset) reset=1 ;;
    *) echo "uso: scripts/demo.sh [--window] [--reset]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target sincronizador >/dev/null
program=$repo/$build/src/app/sincronizador
[ "${build#/}" != "$build" ] && program=$build/src/app/sincronizador

# shellcheck source=services/lib.sh
source scripts/services/lib.sh
trap services_stop_started EXIT
services_start -q mariadb parent-server ftp firebird

demo=$SERVICES_ROOT/demo
home=$demo/home
target=$demo/bancos
work=$demo/work
db=sinc_demo
sql() { mariadb --no-defaults -h "$CATALOGUE_HOST" -P "$CATALOGUE_PORT" -u "$CATALOGUE_USER" \
  -p"$CATALOGUE_PASSWORD" "$@"; }
fb() { isql-fb -q -user "$FB_TEST_USER" -password "$FB_TEST_PASSWORD" "$@"; }

[ -n "${reset:-}" ] && rm -rf "$demo"
if [ ! -f "$demo/seeded" ]; then
  echo "== Preparando a demonstração em $demo"
  rm -rf "$demo"
  mkdir -p "$home" "$target/101" "$target/202" "$work" "$FTP_ROOT/101"
  chmod 777 "$work" "$target" "$target/101" "$target/202"

  # The catalogue: schema, two entities with a synchronized history, one new
  # upload for each; the one of entity 202 never reached the FTP server.
  sql -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4"
  sql "$db" <schema/catalogue.sql
  sql "$db" <<SQL
INSERT INTO envio_autom (ID, ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, DATAHORA_ENVIO,
  CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES
 (1, 101, 1, '101', 'CLI101_ANTIGO_FBK.zip', NOW() - INTERVAL 10 DAY, 0, 1, NOW() - INTERVAL 10 DAY),
 (2, 101, 1, '101', 'CLI101_NOVO_FBK.zip', NOW() - INTERVAL 1 HOUR, 0, 0, NULL),
 (3, 202, 1, '202', 'CLI202_ANTIGO_FBK.zip', NOW() - INTERVAL 10 DAY, 0, 1, NOW() - INTERVAL 10 DAY),
 (4, 202, 1, '202', 'CLI202_NOVO_FBK.zip', NOW() - INTERVAL 1 HOUR, 0, 0, NULL);
SQL
  ftp_secret=$(stored_ftp_password "$build" "$FTP_PASSWORD")
  sql "$db" -e "INSERT INTO bkp_config (ID, SERVIDORFTP, USUARIOFTP, SENHAFTP, CONEXAOPASSIVA, CAMINHO)
                VALUES (1, '$FTP_HOST:$FTP_PORT', '$FTP_USER', '$ftp_secret', '1', '/')"

  # The live database of entity 101 (last synchronized), and the new backup on the
  # FTP server, made with the Firebird tools.
  fb <<FBSQL
create database '$FB_TEST_HOST/$FB_TEST_PORT:$target/101/CLI101.FDB';
create table INFO_CLIENTE (ID integer, NOME varchar(60));
insert into INFO_CLIENTE values (1, 'versão de 10 dias atrás');
commit;
FBSQL
  fb <<FBSQL
create database '$FB_TEST_HOST/$FB_TEST_PORT:$work/CLI101_NOVO.fdb';
create table INFO_CLIENTE (ID integer, NOME varchar(60));
insert into INFO_CLIENTE values (1, 'versão de hoje');
insert into INFO_CLIENTE values (2, 'cliente novo');
commit;
FBSQL
  gbak -b -se "$FB_TEST_HOST/$FB_TEST_PORT:service_mgr" -user "$FB_TEST_USER" \
    -password "$FB_TEST_PASSWORD" "$work/CLI101_NOVO.fdb" "$work/CLI101_NOVO.FBK"
  (cd "$work" && zip -q "$FTP_ROOT/101/CLI101_NOVO_FBK.zip" CLI101_NOVO.FBK)

  # The program's home: config.ini. Passwords may be written in plain text: the
  # program protects them at the next save from the settings window.
  cat >"$home/config.ini" <<INI
[CONFIG]
ID_SISTEMAS=1
INTERVALO_DIAS=5
HOST=$PARENT_HOST
PORT=$PARENT_PORT
USER=$PARENT_USER
DELAY_ACTIVE=False
ACCESS_SALT=$PARENT_SALT
CA_FILE=${CATALOGUE_CA_FILE:-}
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
  touch "$demo/seeded"
fi

# The parent server answers that this contingency server serves entities 101 and 202.
curl -sf -X POST "http://$PARENT_HOST:$PARENT_PORT/_control" \
  -d '{"body": "{\"result\":[[{\"ENT_CODIGO\":101},{\"ENT_CODIGO\":\"202\"}]]}"}' >/dev/null

export XDG_CONFIG_HOME=$demo/account-config
export XDG_RUNTIME_DIR=$demo/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

if [ "$mode" = window ]; then
  echo "== Abrindo a janela do programa (feche-a para encerrar os servidores)"
  "$program" --home "$home"
  exit 0
fi

echo "== Sincronização (sincronizador --once --home $home)"
status=0
"$program" --once --home "$home" || status=$?
echo
echo "== Saída: $status (0 sem erro, 1 com erro, 2 falha na inicialização)"
echo
echo "== Execuções (contingencia)"
sql -t "$db" -e "SELECT id, DataHoraInicio, DataHoraFinal, Status, Entidades, MensagemErro, QtdeArquivos FROM contingencia ORDER BY id"
echo "== Arquivos por execução (contingencia_detalhe)"
sql -t "$db" -e "SELECT Id_contingencia, Id_backup, Status, MensagemErro FROM contingencia_detalhe ORDER BY Id_contingencia, Id_backup"
echo "== Envios (envio_autom)"
sql -t "$db" -e "SELECT ID, ID_ENTIDADE, NOME_ARQUIVO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA FROM envio_autom ORDER BY ID"
echo "== Bancos em $target"
ls -l "$target"/*/
echo "== Arquivos de log em $home"
ls "$home"/*.log 2>/dev/null || true
echo
echo "Rode de novo (bash scripts/demo.sh): a segunda execução não encontra nada a sincronizar."
echo "Para ver o mesmo ambiente na janela do programa: bash scripts/demo.sh --window"
echo "Para recomeçar do zero: bash scripts/demo.sh --reset"
