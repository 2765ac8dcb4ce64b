#!/usr/bin/env bash
# Runs a Windows test program under Wine in a prefix of its own, made for this run
# and removed after it, with Wine's debug output off.
# Usage: run_under_wine.sh WINE PROGRAM [ARGS...]
set -euo pipefail
wine="$1"
shift
prefix="$(mktemp -d "${TMPDIR:-/tmp}/korvalt-wine-XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server=wineserver
cleanup() {
  "$server" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
status=0
"$wine" "$@" || status=$?
exit "$status"
