#!/usr/bin/env bash
# CPU time of a program at rest with its ranked window open and polling every 3 s:
# the two-player demo (scripts/demo-ranked, its own RelWithDebInfo build), then both
# programs left alone for a minute, measured from /proc.
# Usage: bench/ranked_idle.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
KORVALT_DEMO_IDLE=${1:-60} scripts/demo-ranked | grep -E '^(Au repos|Duel)'
