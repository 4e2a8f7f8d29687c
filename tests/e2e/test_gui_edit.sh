#!/usr/bin/env bash
# Shapes a new field with real mouse clicks in a real window (a plain click, a Shift rectangle,
# Ctrl mirror images, a click that frees a cell again), saves it with Ctrl+S through the save
# dialog and checks the bytes of the field file.
#
# Needs KV_APP (the program), xvfb-run, xdotool and ImageMagick. Runs itself under its own
# virtual X server.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
: "${KV_APP:?KV_APP must name the korvalune program}"
under_x_server "$0" "$@" -- xdotool import convert

make_work_dir
work=$WORK
private_desktop "$work"
mkdir -p "$work/run"
cd "$work/run"
"$KV_APP" >"$work/app.log" 2>&1 &
app_pid=$!

win=$(timeout 30 xdotool search --sync --onlyvisible --name Korvalune | head -n1) \
    || fail "no window named Korvalune"
xdotool windowfocus --sync "$win" || true
sleep 1

# The view is the part of the window filled with the default background 0x00B0C4AE
# (red 174, green 196, blue 176); its bounding box is the view's client area.
import -window "$win" "$work/before.png"
box=$(convert "$work/before.png" -fill black +opaque '#AEC4B0' -fill white -opaque '#AEC4B0' \
    -format '%@' info:)
[[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "no background area ($box)"
view_w=${BASH_REMATCH[1]} view_h=${BASH_REMATCH[2]}
view_x=${BASH_REMATCH[3]} view_y=${BASH_REMATCH[4]}

# Metrics of the default field: 11 x 9 cells, margin 30 (row divisor 16, column divisor 17).
by_height=$(((view_h - 30) / 16))
by_width=$(((view_w - 30) / 17))
cell=$((by_height < by_width ? by_height : by_width))
cell=$((cell - cell % 2))
half=$((cell / 2))
hex_height=$((cell * 866 / 1000))
((cell >= 10)) || fail "cells too small to click ($cell px in a ${view_w}x${view_h} view)"

# Window coordinates of the centre of cell (column, doubled row).
centre() {
    local i=$1 j=$2
    cx=$((view_x + 3 * i * cell / 2 + 15 + half + half))
    cy=$((view_y + j * hex_height + 15 + hex_height))
}

pixel() { # colour at the centre of cell (i, j) in a screenshot
    centre "$2" "$3"
    convert "$1" -format "%[hex:p{$cx,$cy}]" info: | cut -c1-6
}

click() { # click cell (i, j), optionally holding a modifier key
    local i=$1 j=$2 modifier=${3:-}
    centre "$i" "$j"
    xdotool mousemove --window "$win" "$cx" "$cy"
    if [[ -n "$modifier" ]]; then
        xdotool keydown "$modifier" click 1 keyup "$modifier"
    else
        xdotool click 1
    fi
    sleep 0.6 # well apart, so that no two clicks make a double click
}

[[ $(pixel "$work/before.png" 0 0) == FFFFFF ]] || fail "cell (0, 0) is not a white free cell"

click 0 0             # free -> grey 'A'
click 2 2             # free -> grey
click 4 6 shift       # the rectangle (2, 2) .. (4, 6), all in the code decided for (4, 6)
click 1 1 ctrl        # and its images (9, 1), (9, 15), (1, 15)
click 10 0            # blocked ...
click 10 0            # ... and free again

import -window "$win" "$work/after.png"
[[ $(pixel "$work/after.png" 0 0) == 888888 ]] || fail "cell (0, 0) was not drawn grey at once"
[[ $(pixel "$work/after.png" 10 0) == FFFFFF ]] || fail "cell (10, 0) is not free again"

# Save: a new field goes through the save dialog, which starts with the file name selected.
xdotool windowfocus --sync "$win" || true
xdotool key ctrl+s
dialog=""
for _ in $(seq 1 100); do
    for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
        if [[ "$id" != "$win" ]]; then
            dialog=$id
        fi
    done
    if [[ -n "$dialog" ]]; then
        break
    fi
    sleep 0.1
done
[[ -n "$dialog" ]] || fail "no save dialog appeared"
xdotool windowfocus --sync "$dialog" || true
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 20 "$work/field.kvf"
xdotool key Return

saved="$work/field.kvf"
for _ in $(seq 1 100); do
    if [[ -s "$saved" ]]; then
        break
    fi
    sleep 0.1
done
[[ -f "$saved" ]] || fail "the field file was not written"
sleep 0.3
size=$(stat -c %s "$saved")
[[ "$size" == 3488 ]] || fail "the field file has $size bytes, not 3488"

read -r -a header <<<"$(od -An -v -tu1 -N16 "$saved")"
[[ "${header[*]}" == "11 0 0 0 9 0 0 0 30 0 0 0 174 196 176 0" ]] \
    || fail "unexpected header ${header[*]}"

declare -A blocked=()
for cell_at in 0,0 2,2 2,4 2,6 3,3 3,5 4,2 4,4 4,6 1,1 9,1 9,15 1,15; do
    blocked[$cell_at]=1
done
read -r -a grid <<<"$(od -An -v -tu1 -j16 -N3200 "$saved" | tr '\n' ' ')"
((${#grid[@]} == 3200)) || fail "grid of ${#grid[@]} bytes"
for ((i = 0; i < 40; i++)); do
    for ((j = 0; j < 80; j++)); do
        code=${grid[i * 80 + j]}
        want=64
        if [[ -n "${blocked[$i,$j]:-}" ]]; then
            want=65
        fi
        [[ "$code" == "$want" ]] || fail "cell ($i, $j) holds $code, expected $want"
    done
done

read -r -a thickness <<<"$(od -An -v -tu1 -j3484 -N4 "$saved")"
[[ "${thickness[*]}" == "1 0 0 0" ]] || fail "line thickness bytes ${thickness[*]}"

echo "field edited and saved: ${view_w}x${view_h} view, cells of $cell px"
