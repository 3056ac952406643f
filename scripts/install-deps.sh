#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the program and the tests need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

# clang, its sanitizer runtime and llvm (llvm-symbolizer, for readable reports) serve
# the sanitizer build (scripts/test.sh --sanitize); clang-format-14 the formatting check
# (scripts/check-format.sh); systemd's systemd-analyze the service unit's review
# (scripts/check-unit-exposure.sh); prometheus brings promtool, which checks the
# metrics file in the tests.
packages=(
  build-essential cmake pkg-config
  clang libclang-rt-dev llvm clang-format-14
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-dejavu-core
  libsodium-dev libssl-dev libsystemd-dev
  libgtest-dev
  libsqlite3-dev prometheus
  mariadb-server mariadb-client libmariadb-dev
  libcurl4-openssl-dev nlohmann-json3-dev
  python3 python3-pyftpdlib python3-openssl python3-aiosmtpd curl openssl ca-certificates
  vsftpd
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  zip unzip unrar-free
  xvfb xauth
  systemd
)
# Extra tools for scripts/screenshot.sh only.
if [ "${1:-}" = "--screenshot" ]; then
  packages+=(imagemagick xdotool)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
