#!/usr/bin/env bash
# The keypad keys of the solutions viewer in a real X window, pressed from outside the program:
# after a search of an example field, keypad + shows the next solution and keypad - the previous
# one again, exactly as the menu's "Volgende oplossing" does. The pictures of the field are
# compared as screenshots. Runs itself under its own virtual X server.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
: "${KV_APP:?KV_APP must name the korvalune program}"
under_x_server "$0" "$@" -- xdotool import compare

make_work_dir
work=$WORK
APP_LOG="$work/app.log"

# The number of pixels in which two screenshots differ.
differing() {
    compare -metric AE "$1" "$2" null: 2>&1 || true
}

private_desktop "$work"
mkdir -p "$work/run"
copy_examples "$work/run" tetrahexes-4x7.kvf tetrahexes.kvp
cd "$work/run"
"$KV_APP" tetrahexes-4x7.kvf >"$work/app.log" 2>&1 &
app_pid=$!

main=$(wait_window '^tetrahexes-4x7.kvf - Korvalune$' 30) || fail "the main window did not appear"
xdotool windowfocus --sync "$main"
sleep 0.5

# Zoeken > Ga zoeken, then the closing message box.
search_from_menu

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
