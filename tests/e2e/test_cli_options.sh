# The command-line programs take their options alike: -h is --help, --opt=value is --opt value,
# and a usage error has one form in all of them ("program: problem", the usage lines, "Try
# 'program --help'.", exit status 1).
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver
: "${KV_PUZZLE:?KV_PUZZLE must name korvalune-puzzle}"

programs=("$KV_SOLVE" "$KV_PUZZLE")
[ -n "${KV_RENDER:-}" ] && programs+=("$KV_RENDER")

for program in "${programs[@]}"; do
    name="$(basename "$program")"
    expect_eq "$(status "$program" --help)" 0 "$name --help"
    cp out.txt help.txt
    grep -q '^  -h, --help  ' help.txt || fail "$name --help names -h: $(cat help.txt)"
    expect_eq "$(status "$program" -h)" 0 "$name -h"
    cmp -s out.txt help.txt || fail "$name -h differs from --help"
    usage="$(sed -n '/^Usage: /,/^[^ U]/p' help.txt | sed '$d')"
    while IFS='|' read -r arguments problem; do
        # shellcheck disable=SC2086 # the arguments are words
        expect_eq "$(status "$program" $arguments)" 1 "$name $arguments"
        expect_eq "$(cat err.txt)" "$name: $problem
$usage
Try '$name --help'." "$name $arguments"
        expect_eq "$(cat out.txt)" "" "$name $arguments: standard output"
    done << 'END'
--frobnicate|unknown option --frobnicate
--frobnicate=1|unknown option --frobnicate=1
--help=yes|--help takes no value
--version=1|--version takes no value
END
done

# Each program's options in both spellings, with the same texts for a value that is wrong,
# missing or empty.
check_value() { # program option bad-value problem
    local name
    name="$(basename "${1%% *}")"
    for arguments in "$2 $3" "$2=$3"; do
        # shellcheck disable=SC2086
        expect_eq "$(status $1 $arguments)" 1 "$name $arguments"
        expect_eq "$(head -n 1 err.txt)" "$name: $2 $4" "$name $arguments"
    done
}
check_value "$KV_SOLVE" --threads 0 "needs a whole number from 1 to 4096"
check_value "$KV_SOLVE" --threads +4 "needs a whole number from 1 to 4096"
check_value "$KV_SOLVE" --max-solutions 0 "needs a whole number of at least 1"
check_value "$KV_SOLVE" --part 3/2 "needs K/N with 1 <= K <= N <= 4096"
check_value "$KV_PUZZLE new hexagon 3" --polyhexes 2:64 "needs N or N:COPIES (copies 0 to 63)"
check_value "$KV_PUZZLE new hexagon 3" --hole 2 "needs COLUMN,ROW"
expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --threads=)" 1 "--threads="
expect_eq "$(head -n 1 err.txt)" "korvalune-solve: --threads needs a whole number from 1 to 4096" \
    "--threads="
expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --output-dir)" 1 "--output-dir"
expect_eq "$(head -n 1 err.txt)" "korvalune-solve: --output-dir needs a directory" "--output-dir"

# Both spellings run alike.
mkdir a b
"$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --threads 2 --output-dir a --max-solutions 5 --quiet \
    > /dev/null
"$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --threads=2 --output-dir=b --max-solutions=5 --quiet \
    > /dev/null
cmp -s a/korvalune0707.opb b/korvalune0707.opb || fail "--opt=value searched otherwise"
"$KV_PUZZLE" new hexagon 3 --polyhexes 3 --hole 2,2 --one-sided | tail -n +2 > space.kvt
"$KV_PUZZLE" new hexagon 3 --polyhexes=3 --hole=2,2 --one-sided | tail -n +2 > equals.kvt
cmp -s space.kvt equals.kvt || fail "korvalune-puzzle new: --opt=value made another puzzle"
"$KV_PUZZLE" make equals.kvt --field=p.kvf --pieces p.kvp
[ -s p.kvf ] && [ -s p.kvp ] || fail "korvalune-puzzle make --field=FILE"
if [ -n "${KV_RENDER:-}" ]; then
    "$KV_RENDER" "$EXAMPLES/tetrahexes-4x7.kvf" a/korvalune0707.opb --format=svg --output=pictures \
        --solutions=2-3 --cell-size=8 > out.txt
    expect_eq "$(cat out.txt)" "2 pictures in pictures" "korvalune-render with --opt=value"
fi
