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
# context switches of the threads alive at both ends (/proc/PID/task/*/status), and
# how many of those were voluntary (the others are preemptions on a busy machine). Then
# each program's figures over the bare window's, and the local ports of each program's
# connections to the service at both ends of the minute (the same ports: it kept them).
# With --profile, a second stretch as long as the first is recorded with `perf record`
# for both programs, and the functions that took their time are listed.
# A benchmark, not a test: nothing passes or fails on its figures.
# Usage: bench/rest_cost.sh [--seconds N] [--warm-up N] [--build DIR] [--profile]
#   (default 60 s measured after 30 s; build: build/bench-rest; KORVALT_BENCH_PORT,
#   default 8768, is the service's port built into the program)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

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

work_folder rest-cost
fail() {
    echo "rest_cost : $*" >&2
    exit 1
}

echo "== Autorité de test et service de référence =="
"$build/tests/korvalt_test_ca" "$work/ca" >"$work/ca.txt"
ca=$(sed -n 's/^ca=//p' "$work/ca.txt")
start_service "$build/service/korvalt-service" --port "$port" --auto-confirm \
    --cert "$(sed -n 's/^cert=//p' "$work/ca.txt")" --key "$(sed -n 's/^key=//p' "$work/ca.txt")"
[ "$origin" = "https://127.0.0.1:$port" ] || fail "origine inattendue : $origin"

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
    local home="$work/$1"
    local game="$home/jeu/_forever_"
    local save="$game/WTF/Account/DEMO/SavedVariables/Korvalt.lua"
    mkdir -p "$home/home" "$home/config" "$home/local/Korvalt"
    mkdir -m 700 "$home/run"
    chmod 700 "$home/local/Korvalt"
    sample_game "$game" "1 hour"
    printf '{"wow": "%s", "save": "%s"}' "$game" "$save" >"$home/local/Korvalt/windows.json"

    local token digest url key
    token=$(openssl rand -hex 32)
    digest=$(printf '%s' "$token" | sha256sum | cut -c1-64)
    url=$(curl -fsS --cacert "$ca" -H 'Content-Type: application/octet-stream' \
        --data-binary "$digest" "$origin/api/pair/start" |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])')
    curl -fsS --cacert "$ca" -o /dev/null "$url"
    curl -fsS --cacert "$ca" -o /dev/null -H "Authorization: Bearer $token" "$origin/api/me" ||
        fail "l’appareil de $1 n’est pas associé."
    key=$(printf '%s\n%s' "$origin" "$save" | sha256sum | cut -c1-64)
    (umask 077 && printf '%s' "$token" >"$home/local/Korvalt/$key.token")
}
profile hidden
profile ranked
mkdir -p "$work/bare/home" "$work/bare/config" "$work/bare/local"
mkdir -m 700 "$work/bare/run"

measure() {
    local hidden ranked bare pid name
    local -a programs=() perf_pids=()
    stop_programs() {
        for pid in "${programs[@]}"; do kill "$pid" 2>/dev/null || true; done
        for pid in "${programs[@]}"; do wait "$pid" 2>/dev/null || true; done
    }
    trap 'stop_programs; korvalt_stop' EXIT
    as() {
        local home="$work/$1"
        shift
        env HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
            LOCALAPPDATA="$home/local" QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>&1 &
        programs+=($!)
    }
    echo "== Les trois processus =="
    as hidden "$program/KorvaltSync" --background
    hidden=$!
    as ranked "$program/KorvaltSync"
    ranked=$!
    as bare "$build/bench/bare_window"
    bare=$!

    window_of() {
        local found=""
        for _ in $(seq 400); do
            found=$(xdotool search --all --onlyvisible --pid "$2" --name "^$1\$" 2>/dev/null |
                head -n 1 || true)
            [ -n "$found" ] && break
            sleep 0.05
        done
        echo "$found"
    }
    local main
    main=$(window_of "Korvalt Sync" "$ranked")
    [ -n "$main" ] || fail "pas de fenêtre principale."
    sleep 2  # synchronising: « Suspendre » in place, « Choisir WoW… » off
    # From the keyboard: the read-out button, the logon box, « Suspendre », then « Classé ».
    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
    sleep 0.3
    xdotool key --delay 120 Tab Tab Tab Tab Return
    [ -n "$(window_of "Korvalt Sync · Session classée" "$ranked")" ] ||
        fail "la fenêtre classée ne s’est pas ouverte."
    for pid in "$hidden" "$ranked" "$bare"; do
        kill -0 "$pid" 2>/dev/null || fail "un processus s’est arrêté avant la mesure."
    done

    echo "== $warm_up s de mise en route, puis $seconds s de mesure =="
    sleep "$warm_up"

    ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
    # Voluntary ones (the thread waited for something) and all of them: on a busy
    # machine the others (the thread was preempted) are the machine's doing.
    switches() {
        cat /proc/"$1"/task/*/status 2>/dev/null |
            awk -v kind="$2" '$1 ~ "^" kind "_ctxt_switches:" {s += $2} END {print s + 0}'
    }
    # The local ports of a process's connections to the service.
    service_ports() {
        ss -tnpH state established "( dport = :$port )" 2>/dev/null |
            awk -v pid="pid=$1," 'index($0, pid) {split($3, a, ":"); print a[2]}' | sort -n | xargs
    }
    local use_perf=0
    if perf stat -e task-clock -x, -p "$bare" -- sleep 0.1 >/dev/null 2>&1; then use_perf=1; fi
    local -A ticks0 switches0 voluntary0 ports0 ports1 cpu_proc switch_proc voluntary_proc \
        cpu_perf switch_perf
    for name in hidden ranked bare; do
        pid=${!name}
        ticks0[$name]=$(ticks "$pid")
        switches0[$name]=$(switches "$pid" "(non)?voluntary")
        voluntary0[$name]=$(switches "$pid" voluntary)
        ports0[$name]=$(service_ports "$pid")
        if [ "$use_perf" = 1 ]; then
            perf stat -e task-clock,context-switches -x, -o "$work/perf-$name" -p "$pid" \
                -- sleep "$seconds" &
            perf_pids+=($!)
        fi
    done
    sleep "$seconds"
    local hz
    hz=$(getconf CLK_TCK)
    for name in hidden ranked bare; do
        pid=${!name}
        kill -0 "$pid" 2>/dev/null || fail "$name s’est arrêté pendant la mesure."
        cpu_proc[$name]=$(( ($(ticks "$pid") - ticks0[$name]) * 1000 / hz ))
        switch_proc[$name]=$(( $(switches "$pid" "(non)?voluntary") - switches0[$name] ))
        voluntary_proc[$name]=$(( $(switches "$pid" voluntary) - voluntary0[$name] ))
        ports1[$name]=$(service_ports "$pid")
    done
    for pid in "${perf_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    perf_pids=()
    for name in hidden ranked bare; do
        if [ "$use_perf" = 1 ]; then
            cpu_perf[$name]=$(awk -F, '$3 == "task-clock" {print $1}' "$work/perf-$name")
            switch_perf[$name]=$(awk -F, '$3 == "context-switches" {print $1}' "$work/perf-$name")
            case "${cpu_perf[$name]}" in '' | '<not counted>') cpu_perf[$name]=0 ;; esac
            case "${switch_perf[$name]}" in '' | '<not counted>') switch_perf[$name]=0 ;; esac
        fi
    done

    per_minute() { awk -v v="$1" -v s="$seconds" 'BEGIN {printf "%.1f", v * 60 / s}'; }
    # Over the bare window's figure; when that is nothing at all, what comes on top of it.
    ratio() {
        awk -v a="$1" -v b="$2" -v s="$seconds" 'BEGIN {
            if (b > 0) printf "%.2fx", a / b
            else printf "+%.1f/min (la fenêtre nue : 0)", a * 60 / s
        }'
    }
    echo
    echo "Par minute, sur $seconds s (KorvaltSync RelWithDebInfo empaqueté, HTTPS, Xvfb) :"
    printf '%-8s %14s %16s %20s %22s %22s\n' "" "CPU (ms/min)" "réveils (/min)" \
        "CPU /proc (ms/min)" "réveils /proc (/min)" "dont volontaires /proc"
    local perf_cpu perf_switches
    for name in hidden ranked bare; do
        perf_cpu="-" perf_switches="-"
        if [ "$use_perf" = 1 ]; then
            perf_cpu=$(per_minute "${cpu_perf[$name]}")
            perf_switches=$(per_minute "${switch_perf[$name]}")
        fi
        printf '%-8s %14s %16s %20s %22s %22s\n' "$name" "$perf_cpu" "$perf_switches" \
            "$(per_minute "${cpu_proc[$name]}")" "$(per_minute "${switch_proc[$name]}")" \
            "$(per_minute "${voluntary_proc[$name]}")"
    done
    for name in hidden ranked; do
        echo "$name : connexions au service au début (ports locaux) : ${ports0[$name]:-aucune} ;" \
            "à la fin : ${ports1[$name]:-aucune}"
    done
    for name in hidden ranked; do
        if [ "$use_perf" = 1 ]; then
            echo "$name / bare : CPU $(ratio "${cpu_perf[$name]}" "${cpu_perf[bare]}")," \
                "réveils $(ratio "${switch_perf[$name]}" "${switch_perf[bare]}")"
        else
            echo "$name / bare : CPU $(ratio "${cpu_proc[$name]}" "${cpu_proc[bare]}")," \
                "réveils $(ratio "${switch_proc[$name]}" "${switch_proc[bare]}")"
        fi
    done
    [ "$use_perf" = 1 ] || echo "(perf indisponible : les colonnes /proc seules ; les fils" \
        "terminés n’y comptent que pour le processeur)"

    if [ "$profile" = 1 ] && [ "$use_perf" = 1 ]; then
        echo
        echo "== Profil : $seconds s de plus, enregistrés par perf record =="
        for name in hidden ranked; do
            perf record -q -F 4999 -o "$work/record-$name" -p "${!name}" -- sleep "$seconds" \
                >/dev/null 2>&1 &
            perf_pids+=($!)
        done
        for pid in "${perf_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
        for name in hidden ranked; do
            echo "-- $name : les fonctions où le temps s’est passé (sans leurs appelées)," \
                "$(perf report -i "$work/record-$name" --stdio 2>/dev/null |
                    sed -n 's/^# Samples: \([0-9a-zA-Z]*\).*/\1/p' | head -n 1) échantillons"
            perf report -q -i "$work/record-$name" --stdio --sort dso,symbol --percent-limit 1.5 \
                2>/dev/null | grep '%' | head -n 25 | cut -c1-150 | sed 's/ *$//'
        done
    fi
    stop_programs
}
on_display 1280x800 measure
