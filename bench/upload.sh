#!/usr/bin/env bash
# One --once cycle uploading an 8 MiB save to the reference service (whole
# korvalt-sync process, pairing already done) against curl posting the same file to
# the same endpoint with the same token, in one run; plus the command's peak memory.
# Usage: bench/upload.sh [runs]   (release build in build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
runs=${1:-15}

scripts/bootstrap
cmake --preset release >/dev/null
cmake --build --preset release --target korvalt-sync korvalt-service >/dev/null
bin=build/release

work_folder bench-upload
start_service "$bin/service/korvalt-service" --auto-confirm

wow="$work/_forever_"
save="$wow/WTF/Account/BENCH/SavedVariables/Korvalt.lua"
mkdir -p "$(dirname "$save")" "$wow/Interface/AddOns/Korvalt"
head -c 8388608 /dev/urandom >"$save"
touch -d '-1 minute' "$save"
printf -- '-- Korvalt companion cache.\n' >"$wow/Interface/AddOns/Korvalt/Online.lua"
printf '#!/bin/sh\nexec curl -fsS -o /dev/null "$1"\n' >"$work/browser"
chmod +x "$work/browser"
export LOCALAPPDATA="$work/data" BROWSER="$work/browser"

# Pair once; every measured run then uploads the whole save (each process starts with
# no memory of the last upload).
"$bin/sync/korvalt-sync" --server "$origin" --wow "$wow" --once >/dev/null
# The token goes to curl in a header file of the work folder (owner-only), never on its
# command line, which every local user can read.
(umask 077 && printf 'Authorization: Bearer %s\n' "$(cat "$LOCALAPPDATA"/Korvalt/*.token)" \
  >"$work/auth-header")

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

ours=() theirs=()
for _ in $(seq "$runs"); do
  t0=$(now_ns)
  "$bin/sync/korvalt-sync" --server "$origin" --wow "$wow" --once >/dev/null
  t1=$(now_ns)
  curl -fsS -o /dev/null -H @"$work/auth-header" \
    -H "Content-Type: application/octet-stream" --data-binary @"$save" "$origin/api/sync"
  t2=$(now_ns)
  ours+=($(( (t1 - t0) / 1000 ))) theirs+=($(( (t2 - t1) / 1000 )))
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
echo "runs: $runs, 8 MiB save"
echo "korvalt-sync --once: median ${a} µs"
echo "curl --data-binary:  median ${b} µs"
awk -v a="$a" -v b="$b" 'BEGIN {printf "ratio korvalt-sync / curl: %.2f\n", a / b}'

peak=$( { /usr/bin/time -f '%M' "$bin/sync/korvalt-sync" --server "$origin" --wow "$wow" --once >/dev/null; } 2>&1 | tail -n 1)
echo "korvalt-sync peak resident memory during the upload: ${peak} KiB"
