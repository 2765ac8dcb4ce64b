#!/usr/bin/env bash
# What the program costs at rest, beside a game, measured on the real KorvaltSync over
# HTTPS as a packaged build runs it (the update demo's set-up: a RelWithDebInfo build
# with KORVALT_PACKAGED, the reference service on https://127.0.0.1:PORT with a
# certificate from an authority made for the run, trusted as the program's
# cacert.pem), under Xvfb (the X platform, as a user runs it). Three processes, side
# by side over the same minute:
#   hidden   KorvaltSync --background, paired, syncing a save that does not change (a
#            check every 20 s)
#   ranked   KorvaltSync shown, paired and syncing, with its ranked window open and
#            polling (a quiet refresh every 3 s)
#   bare     bench/bare_window: a bare Qt window with one label, what the toolkit
#            alone costs at rest
# For each: CPU time per minute and context switches (wake-ups) per minute of the
# whole process, every thread included, also those that came and went: `perf stat`
# (task-clock, context-switches; it follows new threads). Beside them, from /proc:
# CPU time from /proc/PID/stat (clock ticks, every thread, ended ones included) and the
# context switches of the threads alive at both ends (/proc/PID/task/*/status). Then
# each program's figures over the bare window's.
# A benchmark, not a test: nothing passes or fails on its figures.
# With --profile, a second stretch as long as the first is recorded with `perf record`
# for both programs, and the functions that took their time are listed.
# Usage: bench/rest_cost.sh [--seconds N] [--warm-up N] [--build DIR] [--profile]
#   (default 60 s measured after 30 s; build: build/bench-rest; KORVALT_BENCH_PORT,
#   default 8768, is the service's port built into the program)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
warm_up=30
build=build/bench-rest
profile=0
while [ $# -gt 0 ]; do
    case "$1" in
        --profile) profile=1 ;;
        --seconds) seconds=$2; shift ;;
        --warm-up) warm_up=$2; shift ;;
        --build) build=$2; shift ;;
        *) echo "rest_cost : option inconnue : $1" >&2; exit 2 ;;
    esac
    shift
done
port=${KORVALT_BENCH_PORT:-8768}

scripts/bootstrap

echo "== Construction ($build : RelWithDebInfo, programme empaqueté, service https://127.0.0.1:$port) =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALT_PACKAGED=ON \
    -DKORVALT_BUILD_BENCH=ON -DKORVALT_CCACHE=ON \
    -DKORVALT_SERVER="https://127.0.0.1:$port" -DKORVALT_UPDATE_SERVER="https://127.0.0.1:$port" \
    >/dev/null
cmake --build "$build" -j2 --target KorvaltSync korvalt-service korvalt_test_ca bare_window \
    >/dev/null
build=$(realpath "$build")

work="$(mktemp -d "${TMPDIR:-/tmp}/korvalt-rest-cost.XXXXXX")"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
    echo "rest_cost : $*" >&2
    exit 1
}

echo "== Autorité de test et service de référence =="
"$build/tests/korvalt_test_ca" "$work/ca" >"$work/ca.txt"
ca=$(sed -n 's/^ca=//p' "$work/ca.txt")
"$build/service/korvalt-service" --port "$port" --auto-confirm \
    --cert "$(sed -n 's/^cert=//p' "$work/ca.txt")" --key "$(sed -n 's/^key=//p' "$work/ca.txt")" \
    >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
origin=""
for _ in $(seq 200); do
    origin=$(head -n 1 "$work/service.out" 2>/dev/null || true)
    [ -n "$origin" ] && break
    sleep 0.05
done
[ "$origin" = "https://127.0.0.1:$port" ] ||
    { cat "$work/service.err" >&2; fail "le service ne s’est pas lancé sur le port $port."; }

# The program as the package lays it out: the authority is its cacert.pem.
program="$work/program"
mkdir -p "$program"
cp "$build/windows_app/KorvaltSync" "$program/"
cp -r "$build/windows_app/assets" "$program/assets"
cp "$ca" "$program/cacert.pem"

# A user of their own for each process (data folder, session, game), paired through
# the service as the browser would confirm it, with the device token where the
# program looks for it and the game folder and save in windows.json.
profile() {
    local who=$1
    local home="$work/$who"
    local game="$home/jeu/_forever_" save
    save="$game/WTF/Account/BENCH/SavedVariables/Korvalt.lua"
    mkdir -p "$(dirname "$save")" "$game/Interface/AddOns/Korvalt" "$home/home" \
        "$home/config" "$home/local/Korvalt"
    mkdir -m 700 "$home/run"
    chmod 700 "$home/local/Korvalt"
    printf 'KorvaltDB = {\n\t["version"] = 3,\n}\n' >"$save"
    touch -d '-1 hour' "$save"
    printf '## Interface: 11507\n## Title: Korvalt\n## SavedVariables: KorvaltDB\n' \
        >"$game/Interface/AddOns/Korvalt/Korvalt.toc"
    printf -- '-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n' \
        >"$game/Interface/AddOns/Korvalt/Online.lua"
    printf '{"wow": "%s", "save": "%s"}' "$game" "$save" >"$home/local/Korvalt/windows.json"

    local token digest url key
    token=$(openssl rand -hex 32)
    digest=$(printf '%s' "$token" | sha256sum | cut -c1-64)
    url=$(curl -fsS --cacert "$ca" -H 'Content-Type: application/octet-stream' \
        --data-binary "$digest" "$origin/api/pair/start" |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])')
    curl -fsS --cacert "$ca" -o /dev/null "$url"
    curl -fsS --cacert "$ca" -o /dev/null -H "Authorization: Bearer $token" "$origin/api/me" ||
        fail "l’appareil de $who n’est pas associé."
    key=$(printf '%s\n%s' "$origin" "$save" | sha256sum | cut -c1-64)
    (umask 077 && printf '%s' "$token" >"$home/local/Korvalt/$key.token")
}
session_env() {
    local home="$work/$1"
    echo "HOME=$home/home" "XDG_CONFIG_HOME=$home/config" "XDG_RUNTIME_DIR=$home/run" \
        "LOCALAPPDATA=$home/local" "QT_QPA_PLATFORM=xcb" "DISPLAY=$display"
}
profile hidden
profile ranked
mkdir -p "$work/bare/home" "$work/bare/config" "$work/bare/local"
mkdir -m 700 "$work/bare/run"

echo "== Xvfb =="
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb ne démarre pas."
display=":$(cat "$work/display")"

echo "== Les trois processus =="
# shellcheck disable=SC2046
env $(session_env hidden) "$program/KorvaltSync" --background >/dev/null 2>&1 &
hidden=$!
pids+=("$hidden")
# shellcheck disable=SC2046
env $(session_env ranked) "$program/KorvaltSync" >/dev/null 2>&1 &
ranked=$!
pids+=("$ranked")
# shellcheck disable=SC2046
env $(session_env bare) "$build/bench/bare_window" >/dev/null 2>&1 &
bare=$!
pids+=("$bare")

window_of() {
    local found=""
    for _ in $(seq 400); do
        found=$(DISPLAY=$display xdotool search --all --onlyvisible --pid "$2" --name "^$1\$" \
            2>/dev/null | head -n 1 || true)
        [ -n "$found" ] && break
        sleep 0.05
    done
    echo "$found"
}
main=$(window_of "Korvalt Sync" "$ranked")
[ -n "$main" ] || fail "pas de fenêtre principale."
sleep 2  # synchronising: « Suspendre » in place, « Choisir WoW… » off
# From the keyboard: the read-out button, the logon box, « Suspendre », then « Classé ».
DISPLAY=$display xdotool windowactivate --sync "$main" 2>/dev/null ||
    DISPLAY=$display xdotool windowfocus --sync "$main"
sleep 0.3
DISPLAY=$display xdotool key --delay 120 Tab Tab Tab Tab Return
[ -n "$(window_of "Korvalt Sync · Session classée" "$ranked")" ] ||
    fail "la fenêtre classée ne s’est pas ouverte."
for pid in "$hidden" "$ranked" "$bare"; do
    kill -0 "$pid" 2>/dev/null || fail "un processus s’est arrêté avant la mesure."
done

echo "== $warm_up s de mise en route, puis $seconds s de mesure =="
sleep "$warm_up"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print s}'
}
use_perf=0
if perf stat -e task-clock -x, -p "$bare" -- sleep 0.1 >/dev/null 2>&1; then use_perf=1; fi
# The local ports of a process's connections to the service: the same ones at both ends
# of the minute mean that it kept its connections.
service_ports() {
    ss -tnpH state established "( dport = :$port )" 2>/dev/null |
        awk -v pid="pid=$1," 'index($0, pid) {split($3, a, ":"); print a[2]}' | sort -n | xargs
}
declare -A ticks0 switches0 ports0
perf_pids=()
for name in hidden ranked bare; do
    pid=${!name}
    ticks0[$name]=$(ticks "$pid")
    switches0[$name]=$(switches "$pid")
    ports0[$name]=$(service_ports "$pid")
    if [ "$use_perf" = 1 ]; then
        perf stat -e task-clock,context-switches -x, -o "$work/perf-$name" -p "$pid" \
            -- sleep "$seconds" &
        perf_pids+=($!)
    fi
done
sleep "$seconds"
declare -A cpu_proc switch_proc cpu_perf switch_perf ports1
hz=$(getconf CLK_TCK)
for name in hidden ranked bare; do
    pid=${!name}
    kill -0 "$pid" 2>/dev/null || fail "$name s’est arrêté pendant la mesure."
    ports1[$name]=$(service_ports "$pid")
    cpu_proc[$name]=$(( ($(ticks "$pid") - ticks0[$name]) * 1000 / hz ))
    switch_proc[$name]=$(( $(switches "$pid") - switches0[$name] ))
done
for job in "${perf_pids[@]}"; do wait "$job" 2>/dev/null || true; done
per_minute() { awk -v v="$1" -v s="$seconds" 'BEGIN {printf "%.1f", v * 60 / s}'; }
for name in hidden ranked bare; do
    if [ "$use_perf" = 1 ]; then
        cpu_perf[$name]=$(awk -F, '$3 == "task-clock" {print $1}' "$work/perf-$name")
        switch_perf[$name]=$(awk -F, '$3 == "context-switches" {print $1}' "$work/perf-$name")
        case "${cpu_perf[$name]}" in ''|'<not counted>') cpu_perf[$name]=0 ;; esac
        case "${switch_perf[$name]}" in ''|'<not counted>') switch_perf[$name]=0 ;; esac
    fi
done

echo
echo "Par minute, sur $seconds s (KorvaltSync RelWithDebInfo empaqueté, HTTPS, Xvfb) :"
printf '%-8s %16s %16s %18s %18s\n' "" "CPU (ms/min)" "réveils (/min)" "CPU /proc (ms/min)" \
    "réveils /proc (/min)"
for name in hidden ranked bare; do
    if [ "$use_perf" = 1 ]; then
        perf_cpu=$(per_minute "${cpu_perf[$name]}")
        perf_switches=$(per_minute "${switch_perf[$name]}")
    else
        perf_cpu="-" perf_switches="-"
    fi
    printf '%-8s %16s %16s %18s %18s\n' "$name" "$perf_cpu" "$perf_switches" \
        "$(per_minute "${cpu_proc[$name]}")" "$(per_minute "${switch_proc[$name]}")"
done
for name in hidden ranked; do
    echo "$name : connexions au service au début (ports locaux) : ${ports0[$name]:-aucune} ;" \
        "à la fin : ${ports1[$name]:-aucune}"
done
# Over the bare window's figure; when that is nothing at all, what comes on top of it.
ratio() {
    awk -v a="$1" -v b="$2" -v s="$seconds" \
        'BEGIN {if (b > 0) printf "%.2fx", a / b; else printf "+%.1f/min (la fenêtre nue : 0)", a * 60 / s}'
}
if [ "$use_perf" = 1 ]; then
    for name in hidden ranked; do
        echo "$name / bare : CPU $(ratio "${cpu_perf[$name]}" "${cpu_perf[bare]}")," \
            "réveils $(ratio "${switch_perf[$name]}" "${switch_perf[bare]}")"
    done
else
    echo "(perf indisponible : les colonnes /proc seules ; les fils terminés n’y comptent" \
        "que pour le processeur)"
    for name in hidden ranked; do
        echo "$name / bare : CPU $(ratio "${cpu_proc[$name]}" "${cpu_proc[bare]}")," \
            "réveils $(ratio "${switch_proc[$name]}" "${switch_proc[bare]}")"
    done
fi

if [ "$profile" = 1 ] && [ "$use_perf" = 1 ]; then
    echo
    echo "== Profil : $seconds s de plus, enregistrés par perf record =="
    for name in hidden ranked; do
        perf record -q -F 4999 -o "$work/record-$name" -p "${!name}" -- sleep "$seconds" \
            >/dev/null 2>&1 &
        perf_pids+=($!)
    done
    for job in "${perf_pids[@]}"; do wait "$job" 2>/dev/null || true; done
    for name in hidden ranked; do
        echo "-- $name : les fonctions où le temps s’est passé (sans leurs appelées)," \
            "$(perf report -i "$work/record-$name" --stdio 2>/dev/null |
                sed -n 's/^# Samples: \([0-9a-zA-Z]*\).*/\1/p' | head -n 1) échantillons"
        perf report -q -i "$work/record-$name" --stdio --sort dso,symbol --percent-limit 1.5 \
            2>/dev/null | grep '%' | head -n 25 | cut -c1-150 | sed 's/ *$//'
    done
fi
