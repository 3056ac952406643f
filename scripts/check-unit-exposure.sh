#!/usr/bin/env bash
# Fails when the packaged service unit's exposure, as systemd-analyze security
# weighs it offline, is above 2.0 ("OK" goes up to 2.0 included). The unit is
# rendered from its template with the installed program's path.
# Usage: scripts/check-unit-exposure.sh [MAXIMUM]   (default 2.0)
set -euo pipefail
cd "$(dirname "$0")/.."

maximum=${1:-2.0}
bash scripts/install-deps.sh
command -v systemd-analyze >/dev/null || { echo "check-unit-exposure: systemd-analyze is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit="$work/sincronizador.service"
sed 's|@SINCRONIZADOR_BIN@|/usr/bin/sincronizador|g' packaging/sincronizador.service.in >"$unit"
if grep -q '@[A-Z_]*@' "$unit"; then
  echo "check-unit-exposure: the unit template has a placeholder this script does not fill:" >&2
  grep '@[A-Z_]*@' "$unit" >&2
  exit 1
fi

# The account named in User= need not exist here: the offline review reads the file only.
# The review's own threshold counts tenths: 2.0 is 20.
status=0
systemd-analyze security --offline=true --no-pager "$unit" >"$work/report" 2>&1 || status=$?
score=$(sed -n 's/.*Overall exposure level for sincronizador.service: \([0-9.]*\) .*/\1/p' "$work/report")
if [ -z "$score" ]; then
  cat "$work/report" >&2
  echo "check-unit-exposure: systemd-analyze gave no exposure level (exit status $status)" >&2
  exit 1
fi
if awk -v s="$score" -v m="$maximum" 'BEGIN { exit !(s > m) }'; then
  grep '✗' "$work/report" >&2 || true
  echo "check-unit-exposure: the service unit's exposure is $score, above $maximum" >&2
  exit 1
fi
echo "check-unit-exposure: exposure $score (at most $maximum)"
