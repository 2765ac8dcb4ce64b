# shellcheck shell=bash
# What the scripts share; sourced (`. scripts/lib.sh`) from the project's root folder.
#   work_folder NAME             makes the work folder $work; at the end of the script it is
#                                removed, and the service and the display started here stop
#   start_service COMMAND...     starts the reference service (its command line), waits for
#                                the origin it prints: $origin, $service_pid
#   sample_game FOLDER [AGE]     copies the sample game folder (tests/data/game) to FOLDER,
#                                its save last written AGE ago ("1 minute" by default), so
#                                that the program takes it as a save the game has finished
#   on_display SIZE COMMAND...   runs COMMAND on a virtual X display of its own (Xvfb, SIZE
#                                as 1280x800), or on the current one when $visible is 1
# Messages name the script that failed.

korvalt_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
korvalt_script=$(basename "$0")
work=""
service_pid=""
display_pid=""

korvalt_stop() {
    local pid
    for pid in "$service_pid" "$display_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    if [ -n "$work" ]; then rm -rf "$work"; fi
}

work_folder() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/korvalt-$1.XXXXXX")
    trap korvalt_stop EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

start_service() {
    "$@" >"$work/service.out" 2>"$work/service.err" &
    service_pid=$!
    origin=""
    for _ in $(seq 1 200); do
        # A whole line only: the origin is ready once its line end is written.
        if [ "$(wc -l <"$work/service.out")" -ge 1 ]; then
            origin=$(head -n 1 "$work/service.out")
            break
        fi
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$origin" ]; then
        echo "$korvalt_script : le service ne s’est pas lancé." >&2
        cat "$work/service.err" >&2
        exit 1
    fi
    echo "Service prêt : $origin"
}

sample_game() {
    mkdir -p "$1"
    cp -R "$korvalt_root/tests/data/game/." "$1"
    touch -d "-${2:-1 minute}" "$1/WTF/Account/DEMO/SavedVariables/Korvalt.lua"
}

on_display() {
    local size=$1 status=0 display
    shift
    if [ "${visible:-0}" = 1 ]; then
        if [ -z "${DISPLAY:-}" ]; then
            echo "$korvalt_script : --visible demande un affichage (DISPLAY)." >&2
            return 1
        fi
        "$@"
        return
    fi
    # A display of our own, numbered by the server itself: no guess that another server
    # on this machine could make wrong.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
    display_pid=$!
    # On a loaded machine a server takes seconds to come up: wait up to 30 s for each step.
    for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.05; done
    if [ ! -s "$work/display" ]; then
        echo "$korvalt_script : Xvfb ne démarre pas." >&2
        cat "$work/xvfb.err" >&2
        return 1
    fi
    display=":$(head -n 1 "$work/display")"
    # The number is written once the server listens; wait until it answers as well.
    local answered=0
    for _ in $(seq 600); do
        DISPLAY=$display xwininfo -root >/dev/null 2>&1 && { answered=1; break; }
        sleep 0.05
    done
    if [ "$answered" = 0 ]; then
        echo "$korvalt_script : l’affichage virtuel $display ne répond pas." >&2
        cat "$work/xvfb.err" >&2
        kill "$display_pid" 2>/dev/null || true
        return 1
    fi
    DISPLAY=$display "$@" || status=$?
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
    display_pid=""
    return "$status"
}
