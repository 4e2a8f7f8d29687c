# korvalune-solve on the example puzzles: the known counts, and the bytes of both files.
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver

# Seven tetrahexes in the 4 x 7 parallelogram: 18 solutions of 7 placements.
out="$("$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --json --quiet)"
expect_eq "$(json_field "$out" solutions)" 18 "tetrahexes 4x7 solutions"
expect_eq "$(json_field "$out" result)" Klaar "tetrahexes 4x7 result"
expect_eq "$(json_field "$out" freeCells)" 28 "tetrahexes 4x7 free cells"
report="$(json_field "$out" reportFile)"
solutions="$(json_field "$out" solutionsFile)"
[ -f "$report" ] && [ -f "$solutions" ] || fail "the files are missing"
expect_eq "$(file_size "$solutions")" $((18 * (4 + 16 * 7))) "solutions file size"
sed -n 1p "$report" | grep -Eq '^Start zoeken \([0-9]+-[0-9]+\) op [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\.$' \
    || fail "header line 1: $(sed -n 1p "$report")"
# The piece file as the field names it, not as it was found beside the field.
expect_eq "$(sed -n 2p "$report")" "Korvalunebestand tetrahexes.kvp." "header line 2"
expect_eq "$(sed -n 3p "$report")" "Aantal korvalune 7, zeshoeken 28, vakjes 28." "header line 3"
expect_eq "$(sed -n 4p "$report")" "" "header line 4"
expect_eq "$(sed -n 5p "$report")" "Oplossing 1" "first block"
expect_eq "$(grep -c '^Oplossing ' "$report")" 18 "solution blocks"
last_line "$report" | grep -Eq '^Klaar\. Duur: 0:00:0[0-9], aantal oplossingen 18, op [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$' \
    || fail "trailer: $(last_line "$report")"
[ "$(tail -c 1 "$report" | od -An -c | tr -d ' ')" != '\n' ] || fail "the trailer ends in a line end"
# Every record holds 7 placements.
counts="$(od -An -t d4 -w116 -v "$solutions" | awk '{print $1}' | sort -u)"
expect_eq "$counts" 7 "placement counts"
# The work files are gone.
[ ! -e korvalune.tmp1 ] && [ ! -e korvalune.tmp2 ] || fail "work files left behind"

# The same tetrahexes in the triangle of side 7: none. Header and trailer all the same.
out="$("$KV_SOLVE" "$EXAMPLES/tetrahexes-triangle7.kvf" --json --quiet)"
expect_eq "$(json_field "$out" solutions)" 0 "triangle solutions"
expect_eq "$(file_size "$(json_field "$out" solutionsFile)")" 0 "triangle solutions file"
last_line "$(json_field "$out" reportFile)" | grep -q '^Klaar\. Duur: .*, aantal oplossingen 0, op ' \
    || fail "triangle trailer"

# Three trihexes and seven tetrahexes on the hexagon of side 4: 147,480 solutions of 10.
out="$("$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --json --quiet)"
expect_eq "$(json_field "$out" solutions)" 147480 "hexagon solutions"
expect_eq "$(file_size "$(json_field "$out" solutionsFile)")" $((147480 * (4 + 16 * 10))) \
    "hexagon solutions file size"
expect_eq "$(grep -c '^Oplossing ' "$(json_field "$out" reportFile)")" 147480 "hexagon blocks"

# Counting only: the same count, no files at all.
mkdir counting
out="$("$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --count-only --json --quiet \
    --output-dir counting)"
expect_eq "$(json_field "$out" solutions)" 147480 "counted solutions"
expect_eq "$(ls -A counting)" "" "files of a counting run"

# Two copies of each trihex and one hexagon: every cover places all seven pieces.
out="$("$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" --json --quiet)"
n="$(json_field "$out" solutions)"
expect_eq "$n" 672 "trihexes twice solutions"
file="$(json_field "$out" solutionsFile)"
expect_eq "$(file_size "$file")" $((n * (4 + 16 * 7))) "trihexes twice solutions file size"
expect_eq "$(od -An -t d4 -w116 -v "$file" | awk '{print $1}' | sort -u)" 7 "trihexes twice counts"
# Both copies of a trihex occur in one cover: piece indices 0..2 twice, 3 once.
pieces="$(od -An -t d4 -w116 -v -N116 "$file" | awk '{for (j = 0; j < 7; ++j) print $(2 + 4 * j)}' | sort | uniq -c | awk '{print $1}' | sort | tr '\n' ' ')"
expect_eq "$pieces" "1 2 2 2 " "copies in the first cover"
last_line "$(json_field "$out" reportFile)" | grep -q "aantal oplossingen $n, op " || fail "trihexes twice trailer"

echo "ok"
