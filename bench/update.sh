#!/usr/bin/env bash
# Download and staging of a 128 MiB package from the reference service on loopback:
# the whole korvalt-update-client process (release check, prepare_update: streamed
# download with size test and SHA-256, release.json, updater copy; no launch) against
# `curl -o` of the same package followed by `sha256sum`, alternated in one run, as
# medians and their ratio; then prepare_update's peak resident memory.
# Usage: bench/update.sh [runs] [build-dir]   (default: the release preset, build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
runs=${1:-7}
bin=${2:-}

scripts/bootstrap
if [ -z "$bin" ]; then
  cmake --preset release >/dev/null
  bin=build/release
else
  cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$bin" --target korvalt-update-client korvalt-service >/dev/null

work_folder bench-update

mkdir -p "$work/releases"
package="$work/releases/Korvalt-Sync-0.1.13-Windows-x64.msi"
head -c 134217728 /dev/urandom >"$package"

start_service "$bin/service/korvalt-service" --releases "$work/releases"
# The service computes the digest once and keeps it: take that out of the runs.
curl -fsS -o /dev/null "$origin/api/updates/windows"

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

export LOCALAPPDATA="$work/data"
ours=() theirs=()
for _ in $(seq "$runs"); do
  rm -rf "$LOCALAPPDATA" "$work/curl.msi"
  sync
  t0=$(now_ns)
  "$bin/updates/korvalt-update-client" --server "$origin" --no-launch >/dev/null
  t1=$(now_ns)
  curl -fsS -o "$work/curl.msi" "$origin/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi"
  sha256sum "$work/curl.msi" >/dev/null
  t2=$(now_ns)
  ours+=($(( (t1 - t0) / 1000000 ))) theirs+=($(( (t2 - t1) / 1000000 )))
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
echo "runs: $runs, 128 MiB package"
echo "korvalt-update-client (check + prepare_update): median ${a} ms"
echo "curl -o + sha256sum:                            median ${b} ms"
awk -v a="$a" -v b="$b" 'BEGIN {printf "ratio ours / curl+sha256sum: %.2f\n", a / b}'

rm -rf "$LOCALAPPDATA"
peak=$( { /usr/bin/time -f '%M' "$bin/updates/korvalt-update-client" --server "$origin" --no-launch >/dev/null; } 2>&1 | tail -n 1)
echo "korvalt-update-client peak resident memory during the 128 MiB download: ${peak} KiB"
