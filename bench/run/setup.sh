# What the whole-run benchmark sets up and resets: backups, archives on the FTP
# server, a throw-away catalogue, the program's home folder, the live databases.
# Sourced by run.sh, after services_start; everything lies under $work (a temp
# folder), $ftp_dir (a folder in the FTP server's home) and the catalogue $db.
# Also read from run.sh: $repo, $build, $target (the entities' folders, under
# $work), $entity_count and $size_mib. make_archives sets $archive_bytes.
# shellcheck shell=bash disable=SC2154

SYSTEM=1
INTERVAL=5
VALIDATION="SELECT FIRST 1 1 FROM INFO_CLIENTE"
ARCHIVE_DATE=$(date +%Y%m%d)

sql() {
  mysql --defaults-extra-file="$work/secrets/catalogue.cnf" -N -B "$@"
}
fb_sql() { isql-fb -q -bail "$@"; }

# The entity codes, one a line: 101, 102, ...
entities() { seq 101 $((100 + entity_count)); }

# Account files that keep the test servers' passwords off the command lines.
write_secrets() {
  mkdir -p "$work/secrets"
  chmod 700 "$work/secrets"
  printf '[client]\nhost=%s\nport=%s\nuser=%s\npassword=%s\n' "$CATALOGUE_HOST" \
    "$CATALOGUE_PORT" "$CATALOGUE_USER" "$CATALOGUE_PASSWORD" >"$work/secrets/catalogue.cnf"
  printf 'machine %s login %s password %s\n' "$FTP_HOST" "$FTP_USER" "$FTP_PASSWORD" \
    >"$work/secrets/netrc"
  chmod 600 "$work/secrets"/*
  export ISC_USER=$FB_TEST_USER ISC_PASSWORD=$FB_TEST_PASSWORD
}

# The SQL of a database with INFO_CLIENTE (the validation query's table) and, for
# a backup of about `mib` MiB, a table of random numbers (rand() mixed with a
# second draw: nothing a zip can squeeze) with an index. About 4,000 rows a MiB.
database_sql() {
  local path=$1 mib=$2 rows batch=100000 columns values
  rows=$((mib * 4000))
  columns=$(printf ', V%02d bigint' $(seq 0 29))
  values=$(printf ', bin_xor(cast(rand() * 9.2e18 as bigint), cast(rand() * 4.2e9 as bigint))%.0s' \
    $(seq 0 29))
  echo "create database '$FB_TEST_HOST/$FB_TEST_PORT:$path';"
  echo "create table INFO_CLIENTE (ID integer, NOME varchar(60));"
  echo "insert into INFO_CLIENTE values (1, 'bench');"
  [ "$mib" -gt 0 ] || { echo "commit;"; return; }
  echo "create table DADOS (ID integer not null primary key$columns);"
  echo "commit;"
  echo "set term ^;"
  for ((first = 0; first < rows; first += batch)); do
    echo "execute block as declare i integer = $first; begin"
    echo "  while (i < $((first + batch < rows ? first + batch : rows))) do begin"
    echo "    insert into DADOS values (:i$values);"
    echo "    i = i + 1;"
    echo "  end"
    echo "end^"
    echo "commit^"
  done
  echo "set term ;^"
  echo "create index IX_DADOS_V00 on DADOS (V00);"
  echo "commit;"
}

# The source database, its backup made by the server (gbak -b -se), and one
# archive per entity, CLI<entity>_<date>_FBK.zip holding CLI<entity>_<date>.FBK,
# in the entity's folder on the FTP server. Also the small database that stands
# for each entity's live one before a round.
make_archives() {
  local source=$work/source entity stem
  mkdir -p "$source"
  database_sql "$source/origem.fdb" "$size_mib" >"$source/origem.sql"
  fb_sql -i "$source/origem.sql"
  gbak -b -se "$FB_TEST_HOST/$FB_TEST_PORT:service_mgr" "$source/origem.fdb" "$source/origem.fbk"
  rm -f "$source/origem.fdb"
  database_sql "$work/live.fdb" 0 | fb_sql
  for entity in $(entities); do
    stem=CLI${entity}_$ARCHIVE_DATE
    mkdir -p "$ftp_dir/$entity"
    mv "$source/origem.fbk" "$source/$stem.FBK"
    (cd "$source" && zip -q "$ftp_dir/$entity/${stem}_FBK.zip" "$stem.FBK")
    mv "$source/$stem.FBK" "$source/origem.fbk"
  done
  rm -rf "$source"
  # shellcheck disable=SC2034  # read by run.sh
  archive_bytes=$(stat -c %s "$ftp_dir/$(entities | head -1)"/*.zip)
}

# The catalogue: the schema, the FTP server's row. The FTP password is stored with
# the build's 5-bit text codec, as the program reads it.
make_catalogue() {
  local secret
  sql -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4"
  sql "$db" <"$repo/schema/catalogue.sql"
  secret=$(stored_ftp_password "$build" "$FTP_PASSWORD")
  sql "$db" -e "INSERT INTO bkp_config (ID, SERVIDORFTP, USUARIOFTP, SENHAFTP, CONEXAOPASSIVA, CAMINHO)
                VALUES (1, '$FTP_HOST:$FTP_PORT', '$FTP_USER', '$secret', '1', '/')"
}

# The FTP server the program logs in to (the one by hand always takes the fast one).
use_ftp_port() {
  sql "$db" -e "UPDATE bkp_config SET SERVIDORFTP = '$FTP_HOST:$1' WHERE ID = 1"
}

# Per entity: an upload synchronized ten days ago (so the pair is due) and the
# pending one, the newest, whose archive lies on the FTP server. Runs and outcome
# rows of earlier rounds go.
seed_catalogue() {
  local entity rows="" folder=${ftp_dir#"$FTP_ROOT"/}
  for entity in $(entities); do
    rows+="${rows:+,}
      ($((entity * 10 + 1)), $entity, $SYSTEM, '$folder/$entity', 'CLI${entity}_OLD_FBK.zip',
       NOW() - INTERVAL 10 DAY, 0, 1, NOW() - INTERVAL 10 DAY),
      ($((entity * 10 + 2)), $entity, $SYSTEM, '$folder/$entity', 'CLI${entity}_${ARCHIVE_DATE}_FBK.zip',
       NOW() - INTERVAL 1 HOUR, 0, 0, NULL)"
  done
  sql "$db" -e "DELETE FROM envio_autom; DELETE FROM contingencia; DELETE FROM contingencia_detalhe;
    INSERT INTO envio_autom (ID, ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO,
      DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES $rows"
}

# The program's home folder: config.ini, and its own account folders, so that its
# single-instance lock is not another program's.
write_home() {
  mkdir -p "$work/home" "$work/account/config" "$work/account/runtime" "$target"
  chmod 700 "$work/account/runtime"
  write_config False
}

write_config() {
  cat >"$work/home/config.ini" <<INI
[CONFIG]
ID_SISTEMAS=$SYSTEM
INTERVALO_DIAS=$INTERVAL
HOST=$PARENT_HOST
PORT=$PARENT_PORT
USER=$PARENT_USER
DELAY_ACTIVE=False
ACCESS_SALT=$PARENT_SALT
CA_FILE=${CATALOGUE_CA_FILE:-}
OVERLAP=$1
${2:-}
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
SQL_VALIDACAO=$VALIDATION
[EMAIL]
ACTIVE=False
[TARGET]
PATH=$target/
INI
}

# The parent server's stand-in answers with the bench's entities. It cannot tell
# its previous answer: restore_parent_answer puts back its default.
answer_entities() {
  local list
  list=$(entities | sed 's/.*/{\\"ENT_CODIGO\\":&}/' | paste -sd,)
  curl -sf -X POST "http://$PARENT_HOST:$PARENT_PORT/_control" \
    -d "{\"body\": \"{\\\"result\\\":[[$list]]}\"}" >/dev/null
}

restore_parent_answer() {
  curl -sf -X POST "http://$PARENT_HOST:$PARENT_PORT/_control" -d '{}' >/dev/null || true
}

# Before every run: the catalogue's rows as seeded, no download, a live database
# in each entity's folder (so every turn moves one aside), no log file.
reset_round() {
  local entity
  seed_catalogue
  rm -rf "$target"
  for entity in $(entities); do
    mkdir -p "$target/$entity"
    cp "$work/live.fdb" "$target/$entity/CLI$entity.FDB"
  done
  rm -f "$work/home"/*.log
}

# After every run: each pending upload synchronized and recorded, each live
# database the restored one, nothing left beside it.
check_round() {
  local way=$1 entity synced details leftovers
  synced=$(sql "$db" -e "SELECT COUNT(*) FROM envio_autom WHERE SINC_CONTINGENCIA = 1 AND ID % 10 = 2")
  details=$(sql "$db" -e "SELECT COUNT(*) FROM contingencia_detalhe WHERE Status = '0'")
  if [ "$synced" != "$entity_count" ] || [ "$details" != "$entity_count" ]; then
    echo "$way: $synced uploads synchronized and $details recorded, not $entity_count" >&2
    return 1
  fi
  for entity in $(entities); do
    leftovers=$(find "$target/$entity" -mindepth 1 ! -name "CLI$entity.FDB")
    if [ "$(stat -c %s "$target/$entity/CLI$entity.FDB")" -le "$(stat -c %s "$work/live.fdb")" ] ||
      [ -n "$leftovers" ]; then
      echo "$way: entity $entity's folder is not as a run leaves it: $(ls -A "$target/$entity")" >&2
      return 1
    fi
  done
}

# The variables of by_hand.sh.
export_by_hand_settings() {
  export RB_SQL_DEFAULTS=$work/secrets/catalogue.cnf RB_DATABASE=$db
  export RB_NETRC=$work/secrets/netrc RB_FTP=$FTP_HOST:$FTP_PORT RB_TARGET=$target
  RB_ENTITIES=$(entities | paste -sd,)
  export RB_ENTITIES RB_SYSTEMS=$SYSTEM RB_INTERVAL=$INTERVAL
  export RB_FIREBIRD=$FB_TEST_HOST/$FB_TEST_PORT RB_VALIDATION=$VALIDATION
}
