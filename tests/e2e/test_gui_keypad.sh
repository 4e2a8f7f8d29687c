#!/usr/bin/env bash
# The keypad keys of the solutions viewer in a real X window, pressed from outside the program:
# after a search of an example field, keypad + shows the next solution and keypad - the previous
# one again, exactly as the menu's "Volgende oplossing" does. The pictures of the field are
# compared as screenshots. Runs itself under its own virtual X server.
set -euo pipefail

: "${KV_APP:?KV_APP must name the korvalune program}"
: "${KV_SOURCE_DIR:?KV_SOURCE_DIR must name the source tree}"

if [[ -z "${KV_E2E_DISPLAY_READY:-}" ]]; then
    for tool in xvfb-run xdotool import compare; do
        command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
    done
    exec env KV_E2E_DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

work=$(mktemp -d)
app_pid=""
cleanup() {
    if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -f "$work/app.log" ]] && sed 's/^/  app: /' "$work/app.log" >&2
    exit 1
}

# Waits up to $2 seconds for a visible window whose name matches $1 and prints its id.
wait_window() {
    local name=$1 seconds=$2 id
    for _ in $(seq $((seconds * 10))); do
        id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1 || true)
        if [[ -n "$id" ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The number of pixels in which two screenshots differ.
differing() {
    compare -metric AE "$1" "$2" null: 2>&1 || true
}

mkdir -p "$work/config" "$work/runtime" "$work/run"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0 QT_SCALE_FACTOR=1 QT_FONT_DPI=96
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP
printf 'leak:libdbus-1.so\n' >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

cp "$KV_SOURCE_DIR/examples/tetrahexes-4x7.kvf" "$KV_SOURCE_DIR/examples/tetrahexes.kvp" "$work/run/"
cd "$work/run"
"$KV_APP" tetrahexes-4x7.kvf >"$work/app.log" 2>&1 &
app_pid=$!

main=$(wait_window '^tetrahexes-4x7.kvf - Korvalune$' 30) || fail "the main window did not appear"
xdotool windowfocus --sync "$main"
sleep 0.5

# Zoeken > Ga zoeken, then the closing message box.
xdotool key alt+z
sleep 0.3
xdotool key g
box=$(wait_window '^Klaar$' 120) || fail "no closing message box"
xdotool windowfocus --sync "$box"
xdotool key Return
sleep 0.3

shot() {
    xdotool windowfocus --sync "$main"
    sleep 0.5
    import -window "$main" "$work/$1.png"
}

# Oplossingen > Toon oplossingen zwart-wit: solution 1.
xdotool windowfocus --sync "$main"
xdotool key alt+o
sleep 0.3
xdotool key t
shot first
xdotool key KP_Add
shot plus
xdotool key KP_Subtract
shot minus
# Oplossingen > Volgende oplossing through the menu.
xdotool key alt+o
sleep 0.3
xdotool key v
shot menu

[[ "$(differing "$work/first.png" "$work/plus.png")" != 0 ]] \
    || fail "keypad + did not show another solution"
[[ "$(differing "$work/first.png" "$work/minus.png")" == 0 ]] \
    || fail "keypad - did not show the first solution again"
[[ "$(differing "$work/plus.png" "$work/menu.png")" == 0 ]] \
    || fail "keypad + and the menu's next solution show different pictures"

# Oplossingen > Klaar met oplossingen, then Bestand > Exit.
xdotool key alt+o
sleep 0.3
xdotool key k
sleep 0.3
xdotool key alt+b
sleep 0.3
xdotool key x
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after Exit"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""
echo "ok"
