# shellcheck shell=bash
# What the scripts share; sourced (`. scripts/lib.sh`) from the project's root folder.
#   work_folder NAME             makes the work folder $work; at the end of the script it is
#                                removed, and the service started here stops
#   start_service COMMAND...     starts the reference service (its command line), waits for
#                                the origin it prints: $origin, $service_pid
#   sample_game FOLDER [AGE]     copies the sample game folder (tests/data/game) to FOLDER,
#                                its save last written AGE ago ("1 minute" by default), so
#                                that the program takes it as a save the game has finished
#   wait_for SECONDS COMMAND...  runs COMMAND until it succeeds; false after SECONDS, which
#                                only bound a failure (a loaded machine takes its time);
#                                exported, so that the commands run on a display have it
#   on_display SIZE COMMAND...   runs COMMAND (a program or a function of the script)
#                                on a virtual X display of its own
#                                (scripts/virtual-display, SIZE as 1280x800), or on the
#                                current one when $visible is 1
# Messages name the script that failed.

korvalt_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
korvalt_script=$(basename "$0")
work=""
service_pid=""

korvalt_stop() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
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

wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}
export -f wait_for

on_display() {
    local size=$1
    shift
    if [ "${visible:-0}" = 1 ]; then
        if [ -z "${DISPLAY:-}" ]; then
            echo "$korvalt_script : --visible demande un affichage (DISPLAY)." >&2
            return 1
        fi
        "$@"
        return
    fi
    # A display of our own (scripts/virtual-display), its server's log kept in the work
    # folder and printed when the command fails.
    if ! declare -F "$1" >/dev/null; then
        "$korvalt_root/scripts/virtual-display" --size "$size" --log "$work/xvfb.log" "$@"
        return
    fi
    # A function of the calling script runs in this shell, with its variables: the
    # display is served beside it for as long as it runs.
    local served display status=0
    exec {served}< <(exec "$korvalt_root/scripts/virtual-display" --serve --size "$size" \
        --log "$work/xvfb.log")
    local server=$!
    read -r -u "$served" display || display=""
    if [ -z "$display" ]; then
        exec {served}<&-
        wait "$server" 2>/dev/null || true
        return 1
    fi
    DISPLAY=$display "$@" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "$korvalt_script : journal du serveur d’affichage $display (fin) :" >&2
        tail -n 40 "$work/xvfb.log" >&2 || true
    fi
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    exec {served}<&-
    return "$status"
}
