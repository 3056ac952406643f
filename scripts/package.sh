#!/usr/bin/env bash
# Builds the Debian package sincronizador_<version>_amd64.deb with CPack and checks
# it: its contents and fields, and the program unpacked from it (--version,
# --help). Run as root with CI=true, it also installs the package, runs the
# installed program and purges the package again.
# Usage: scripts/package.sh   (the package is left in $PACKAGE_BUILD_DIR, default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${PACKAGE_BUILD_DIR:-build-package}
cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DSYSTEMD_UNIT_DIR=/lib/systemd/system >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/sincronizador_*.deb
(cd "$build" && cpack -G DEB >/dev/null)

version=$(sed -n 's/^project(sincronizador VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/sincronizador_${version}_amd64.deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not built" >&2; exit 1; }

failures=0
fail() {
  echo "package.sh: $*" >&2
  failures=$((failures + 1))
}

# Contents: the program, the desktop entry and its icon, the unit (in the system's
# folder, not enabled), the documentation and the catalogue's schema.
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/bin/sincronizador ./usr/share/applications/sincronizador.desktop \
  ./usr/share/icons/hicolor/16x16/apps/sincronizador.png ./lib/systemd/system/sincronizador.service \
  ./usr/share/doc/sincronizador/README.md ./usr/share/doc/sincronizador/catalogue.sql; do
  grep -qx -- "$path" <<<"$contents" || fail "$path is not in the package"
done
grep -q -- '^\./etc/systemd' <<<"$contents" && fail "the package enables its unit"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = sincronizador ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for dep in unzip adduser libqt6widgets6 libfbclient2 libmariadb3 libcurl4 libsodium23 libsystemd0; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -q unrar <<<"$(field Recommends)" || fail "Recommends lacks unrar"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work"
for script in postinst prerm postrm; do
  [ -x "$work/$script" ] || fail "maintainer script $script is missing"
done
sh -n "$work/postinst" && sh -n "$work/prerm" && sh -n "$work/postrm" || fail "a maintainer script does not parse"

# The unpacked program answers without a display, a home folder or a catalogue.
dpkg -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/sincronizador --service --home /var/lib/sincronizador' \
  "$work/root/lib/systemd/system/sincronizador.service" || fail "the unit does not start /usr/bin/sincronizador"
for line in Type=notify WatchdogSec=30min; do
  grep -qx "$line" "$work/root/lib/systemd/system/sincronizador.service" || fail "the unit lacks $line"
done
out=$(env -u DISPLAY XDG_CONFIG_HOME="$work/config" "$work/root/usr/bin/sincronizador" --version) ||
  fail "--version failed"
[ "$out" = "sincronizador $version" ] || fail "--version says: $out"
env -u DISPLAY XDG_CONFIG_HOME="$work/config" "$work/root/usr/bin/sincronizador" --help |
  grep -q -- '--home PASTA' || fail "--help does not describe --home"

# Install, run and purge, on a machine meant for it.
if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if dpkg-query -W -f='${Status}' sincronizador 2>/dev/null | grep -q 'install ok installed'; then
    fail "sincronizador is installed already; not touching it"
  else
    apt-get install -y -qq "./$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "install failed"; }
    out=$(/usr/bin/sincronizador --version) || fail "the installed program failed"
    [ "$out" = "sincronizador $version" ] || fail "the installed program says: $out"
    getent passwd sincronizador >/dev/null || fail "no account sincronizador"
    [ "$(stat -c '%U:%G %a' /var/lib/sincronizador 2>/dev/null)" = "sincronizador:sincronizador 750" ] ||
      fail "/var/lib/sincronizador is $(stat -c '%U:%G %a' /var/lib/sincronizador 2>&1)"
    apt-get purge -y -qq sincronizador >>"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "purge failed"; }
    [ -e /usr/bin/sincronizador ] && fail "the program is still there after the purge"
    [ -e /var/lib/sincronizador ] && fail "the empty home folder is still there after the purge"
    getent passwd sincronizador >/dev/null || fail "the purge removed the account"
    echo "package.sh: installed, ran and purged $deb"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "package.sh: $failures check(s) failed for $deb" >&2
  exit 1
fi
echo "package: $deb"
