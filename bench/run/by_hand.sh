#!/usr/bin/env bash
# One synchronization run done by hand with the command-line tools, quietly: the
# work the program does for each pending upload, step by step, without its checks,
# journal and log. The yardstick of the whole-run benchmark (run.sh sets the
# variables below).
#
#   RB_SQL_DEFAULTS  mysql option file with the catalogue's host, port, user, password
#   RB_DATABASE      the catalogue
#   RB_NETRC         netrc file with the FTP account
#   RB_FTP           FTP host:port
#   RB_TARGET        the folder of the entities' folders
#   RB_ENTITIES      entity codes, "101,102"
#   RB_SYSTEMS       system codes, "1"
#   RB_INTERVAL      days since the last synchronization that make an upload due
#   RB_FIREBIRD      the Firebird server, host/port
#   RB_VALIDATION    the validation query
#   ISC_USER, ISC_PASSWORD  the Firebird account (read by gbak and isql-fb)
#   RB_TRACE         when set, each command is written to standard error first
#                    (run.sh's --keep-logs then shows when each one started)
set -euo pipefail
if [ -n "${RB_TRACE:-}" ]; then
  PS4='+ '
  set -x
fi

sql() { mysql --defaults-extra-file="$RB_SQL_DEFAULTS" -N -B "$RB_DATABASE" "$@"; }

run_id=$(sql -e "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades)
                 VALUES (NOW(), '1001-01-01 00:00:00', '1', '$RB_ENTITIES');
                 SELECT LAST_INSERT_ID();")

# The newest pending upload of each entity and system whose last synchronization
# is older than the interval.
pending=$(sql -e "
  SELECT E.ID, E.ID_ENTIDADE, E.ID_SISTEMA, E.NOME_PASTA, E.NOME_ARQUIVO
  FROM envio_autom E
  JOIN (SELECT ID_ENTIDADE, ID_SISTEMA, MAX(DATAHORA_CONTINGENCIA) AS ULTIMA
        FROM envio_autom WHERE SINC_CONTINGENCIA = 1 GROUP BY ID_ENTIDADE, ID_SISTEMA) S
    ON S.ID_ENTIDADE = E.ID_ENTIDADE AND S.ID_SISTEMA = E.ID_SISTEMA
  WHERE E.ID_ENTIDADE IN ($RB_ENTITIES) AND E.ID_SISTEMA IN ($RB_SYSTEMS)
    AND E.CORROMPIDO IN (0, 1) AND E.SINC_CONTINGENCIA = 0 AND E.NOME_PASTA <> '0'
    AND DATEDIFF(CURDATE(), S.ULTIMA) > $RB_INTERVAL
  ORDER BY E.ID_ENTIDADE, E.ID_SISTEMA, E.DATAHORA_ENVIO DESC" |
  awk -F "\t" '!seen[$2 FS $3]++')

# Every download first, as the program does.
while IFS=$'\t' read -r id entity system folder file; do
  mkdir -p "$RB_TARGET/$entity"
  curl -s --fail --netrc-file "$RB_NETRC" -o "$RB_TARGET/$entity/$file" \
    "ftp://$RB_FTP/$folder/$file"
done <<<"$pending"

count=0
while IFS=$'\t' read -r id entity system folder file; do
  dir=$RB_TARGET/$entity
  archive=$dir/$file
  backup=$dir/${file%_FBK.zip}.FBK
  restored=${backup%.FBK}.FDB
  live=$dir/${file%%_*}.FDB
  aside=$dir/bkp_$(date +%d%m%Y-%H%M%S)_${file%%_*}.FDB

  unzip -q -o "$archive" -d "$dir"
  rm -f "$restored"
  gbak -c -se "$RB_FIREBIRD:service_mgr" "$backup" "$restored"
  mv -n "$live" "$aside"
  mv -n "$restored" "$live"
  answer=$(echo "$RB_VALIDATION;" | isql-fb -q "$RB_FIREBIRD:$live")
  grep -qw 1 <<<"$answer"
  sql -e "UPDATE envio_autom SET SINC_CONTINGENCIA = 1, DATAHORA_CONTINGENCIA = NOW() WHERE ID = $id;
          UPDATE envio_autom SET SINC_CONTINGENCIA = 2 WHERE SINC_CONTINGENCIA = 0
            AND ID_ENTIDADE = $entity AND ID_SISTEMA = $system AND ID <> $id;"
  rm -f "$aside" "$backup" "$archive"
  sql -e "INSERT INTO contingencia_detalhe (Id_contingencia, Id_backup, Status)
          VALUES ($run_id, $id, '0')"
  count=$((count + 1))
done <<<"$pending"

sql -e "UPDATE contingencia SET DataHoraFinal = NOW(), Status = '0', QtdeArquivos = $count
        WHERE id = $run_id"
