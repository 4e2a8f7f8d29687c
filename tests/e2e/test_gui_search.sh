#!/usr/bin/env bash
# The desktop program in a real X window: open an example field through the file dialog, start a
# search from the menu, wait for the closing message box, and check the report and solutions
# files (against the headless solver's when it is built). Runs itself again inside xvfb-run.
set -euo pipefail

: "${KV_APP:?KV_APP must name the korvalune program}"
: "${KV_SOURCE_DIR:?KV_SOURCE_DIR must name the source tree}"

if [ "${1:-}" != "--inside" ]; then
  for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/run" "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  cp "$KV_SOURCE_DIR/examples/tetrahexes-4x7.kvf" "$KV_SOURCE_DIR/examples/tetrahexes.kvp" \
    "$work/run/"
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_RUNTIME_DIR="$work/runtime" WORK="$work" \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside
  exit $?
fi

run="$WORK/run"
log="$WORK/app.log"
unset QT_QPA_PLATFORM
# In a sanitizer build: the system's D-Bus library, which the X11 platform plugin loads, keeps
# an allocation to the end; that one is not the program's.
printf 'leak:libdbus-1.so\n' >"$WORK/lsan.supp"
export LSAN_OPTIONS="suppressions=$WORK/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$log" ] && sed 's/^/  app: /' "$log" >&2
  exit 1
}

# Waits up to $2 seconds for a visible window whose name matches $1 and prints its id.
wait_window() {
  local name=$1 seconds=$2 id
  for _ in $(seq $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

cd "$run"
"$KV_APP" >"$log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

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

# Zoeken > Ga zoeken through the menu's accelerators.
xdotool key alt+z
sleep 0.3
xdotool key g
box=$(wait_window '^Klaar$' 120) || fail "no closing message box"
xdotool windowfocus --sync "$box"
xdotool key Return
sleep 0.3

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
  cp "$KV_SOURCE_DIR/examples/tetrahexes-4x7.kvf" "$KV_SOURCE_DIR/examples/tetrahexes.kvp" "$solo/"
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
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  fail "the program did not end after Exit"
fi
wait "$app" || fail "the program ended with status $?"
trap - EXIT
echo "ok"
