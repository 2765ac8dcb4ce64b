#!/usr/bin/env bash
# scripts/virtual-display, the display of every script, test and benchmark:
#  - a client that connects just as another one leaves is kept: a prober that connects
#    and leaves again and again (as the scripts' and tests' window searches do) beside
#    300 short clients, none of which may be refused (a server that resets when its
#    last client leaves refuses two to three in a hundred: some 7 here);
#  - a failing command's status comes back, with the server's log of its clients;
#  - a served display ends when the process that asked for it is gone.
#   virtual_display_test.sh SOURCE_DIR
set -euo pipefail
display_script="$1/scripts/virtual-display"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvalt-display-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2016
"$display_script" --size 320x240 bash -c '
  ( while :; do xwininfo -root >/dev/null 2>&1; sleep 0.005; done ) &
  prober=$!
  refused=0
  for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 || refused=$((refused + 1)); done
  kill "$prober"
  echo "$refused" >"'"$work"'/refused"
'
[ "$(cat "$work/refused")" = 0 ] ||
  { echo "$(cat "$work/refused") of 300 clients could not connect" >&2; exit 1; }

status=0
"$display_script" bash -c 'xdpyinfo >/dev/null; exit 7' 2>"$work/err" || status=$?
[ "$status" = 7 ] || { echo "a failing command ended with $status, not 7" >&2; exit 1; }
grep -q "client 1 connected" "$work/err" ||
  { echo "no server log after a failed command:" >&2; cat "$work/err" >&2; exit 1; }

# The asking process (a shell that prints the display's name, then waits) is killed: the
# display ends with it.
bash -c '"$0" --serve --log "$1/served.log" >"$1/name" & exec sleep 600' \
  "$display_script" "$work" &
asker=$!
wait_for_name() { for _ in $(seq 600); do [ -s "$work/name" ] && return; sleep 0.05; done; return 1; }
wait_for_name || { echo "no display served" >&2; exit 1; }
name=$(cat "$work/name")
DISPLAY=$name xwininfo -root >/dev/null || { echo "the served display $name does not answer" >&2; exit 1; }
server=$(pgrep -f "Xvfb -displayfd 3 .*-audit 2" -P "$(pgrep -f -- "--serve --log $work/served.log")")
kill -KILL "$asker"
for _ in $(seq 200); do kill -0 "$server" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$server" 2>/dev/null; then
  kill "$server"
  echo "the display $name outlived the process that asked for it" >&2
  exit 1
fi
echo "virtual display: no client refused, the failure and its log reported, no display left behind"
