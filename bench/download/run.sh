#!/usr/bin/env bash
# Runs the download step's benchmarks against the test servers and deletes what it
# generated. Usage: bench/download/run.sh BUILD_DIR [download|resume|tls|cap|selection|all]
# BUILD_DIR is a build configured with -DBUILD_BENCH=ON; the targets are built here.
# Starts the FTP and catalogue test servers when needed, and stops again the ones
# it started.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/services/lib.sh
source "$repo/scripts/services/lib.sh"
build=${1:?usage: $0 BUILD_DIR [download|resume|tls|cap|selection|all]}
what=${2:-all}
runs=${RUNS:-5}

cmake --build "$build" -j2 --target ftp_download_bench selection_bench >/dev/null

data=""
out=""
cleanup() {
  [ -n "$data" ] && rm -rf "$data"
  [ -n "$out" ] && rm -rf "$out"
  services_stop_started
}
trap cleanup EXIT

if [ "$what" = download ] || [ "$what" = resume ] || [ "$what" = tls ] || [ "$what" = all ]; then
  services_start ftp
  data=$FTP_ROOT/bench-download
  out=$(mktemp -d "${TMPDIR:-/tmp}/download-bench-XXXXXX")
  mkdir -p "$data"
  head -c $((1024 * 1024 * 1024)) /dev/urandom >"$data/1GiB.bin"
fi

if [ "$what" = download ] || [ "$what" = all ]; then
  head -c $((100 * 1024 * 1024)) /dev/urandom >"$data/100MiB.bin"
  for file in 100MiB.bin 1GiB.bin; do
    "$build/bench/ftp_download_bench" "$runs" "bench-download/$file" "$out"
  done
fi

if [ "$what" = resume ] || [ "$what" = all ]; then
  "$build/bench/ftp_download_bench" --resume "$runs" bench-download/1GiB.bin "$out"
fi

if [ "$what" = tls ] || [ "$what" = all ]; then
  # vsftpd serves the FTP server's home: the same 1 GiB file.
  services_start ftps
  chmod -R a+rX "$data"
  "$build/bench/ftp_download_bench" --tls "$runs" bench-download/1GiB.bin "$out"
fi

if [ "$what" = cap ] || [ "$what" = all ]; then
  # 200 MiB at 20 MB/s (MAX_DOWNLOAD_KBPS=20000): 10.5 s at the cap.
  services_start ftp ftps
  data=$FTP_ROOT/bench-download
  out=${out:-$(mktemp -d "${TMPDIR:-/tmp}/download-bench-XXXXXX")}
  mkdir -p "$data"
  head -c $((200 * 1024 * 1024)) /dev/urandom >"$data/200MiB.bin"
  chmod -R a+rX "$data"
  "$build/bench/ftp_download_bench" --cap "${CAP_RUNS:-3}" bench-download/200MiB.bin "$out" \
    "${CAP_KBPS:-20000}"
fi

if [ "$what" = selection ] || [ "$what" = all ]; then
  services_start mariadb
  "$build/bench/selection_bench" "${SELECTION_RUNS:-21}"
fi
