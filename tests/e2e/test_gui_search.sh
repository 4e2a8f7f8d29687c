#!/usr/bin/env bash
# The desktop program in a real X window: open an example field through the file dialog, start a
# search from the menu, wait for the closing message box, and check the report and solutions
# files (against the headless solver's when it is built). Runs itself again inside xvfb-run.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
: "${KV_APP:?KV_APP must name the korvalune program}"

under_x_server "$0" "$@" -- xdotool

make_work_dir
run="$WORK/run"
log="$WORK/app.log"
APP_LOG=$log
export HOME="$WORK/home"
mkdir -p "$HOME" "$run"
private_desktop "$WORK"
copy_examples "$run" tetrahexes-4x7.kvf tetrahexes.kvp

cd "$run"
"$KV_APP" >"$log" 2>&1 &
app_pid=$!

main=$(wait_window '^Untitled - Korvalune$' 20) || fail "the main window did not appear"
xdotool windowfocus --sync "$main"

# Bestand > Open... through its key, then the file name in the dialog.
xdotool key ctrl+o
dialog=$(wait_window '^Open$' 10) || fail "the open dialog did not appear"
xdotool windowfocus --sync "$dialog"
sleep 0.3
xdotool type --delay 20 "tetrahexes-4x7.kvf"
xdotool key Return
main=$(wait_window '^tetrahexes-4x7.kvf - Korvalune$' 10) || fail "the field did not open"
xdotool windowfocus --sync "$main"
sleep 0.3

# Zoeken > Ga zoeken through the menu's accelerators, then the closing message box.
search_from_menu

opb="$run/korvalune0707.opb"
opl="$run/korvalune0707.opl"
[ -f "$opb" ] || fail "no solutions file"
[ -f "$opl" ] || fail "no report"
size=$(stat -c %s "$opb")
[ "$size" -eq $((18 * (4 + 16 * 7))) ] || fail "solutions file holds $size bytes"
head -n1 "$opl" | grep -q '^Start zoeken (7-7) op ' || fail "report header"
tail -c 200 "$opl" | grep -q 'Klaar\. Duur: [0-9]*:[0-9][0-9]:[0-9][0-9], aantal oplossingen 18, op ' \
  || fail "report trailer"
[ ! -e "$run/korvalune.tmp1" ] && [ ! -e "$run/korvalune.tmp2" ] || fail "work files left"

# The same search without a window gives the same files, times aside.
[ -x "${KV_SOLVE:-}" ] || fail "korvalune-solve is not built"
{
  solo="$WORK/solo"
  mkdir -p "$solo"
  copy_examples "$solo" tetrahexes-4x7.kvf tetrahexes.kvp
  (cd "$solo" && "$KV_SOLVE" tetrahexes-4x7.kvf --output-dir "$solo" >/dev/null) \
    || fail "korvalune-solve failed"
  [ -f "$solo/korvalune0707.opb" ] || fail "korvalune-solve wrote no solutions file"
  cmp "$opb" "$solo/korvalune0707.opb" || fail "solutions files differ"
  mask='s/[0-9][0-9]-[0-9][0-9]-[0-9]\{4\} [0-9][0-9]:[0-9][0-9]:[0-9][0-9]/<time>/g; s/Duur: [0-9]*:[0-9][0-9]:[0-9][0-9]/Duur: <d>/'
  diff <(sed "$mask" "$opl") <(sed "$mask" "$solo/korvalune0707.opl") >/dev/null \
    || fail "reports differ"
}

# Bestand > Exit ends the program.
main=$(wait_window '^tetrahexes-4x7.kvf - Korvalune$' 10) || fail "the main window is gone"
xdotool windowfocus --sync "$main"
xdotool key alt+b
sleep 0.3
xdotool key x
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "the program did not end after Exit"
fi
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""
echo "ok"
