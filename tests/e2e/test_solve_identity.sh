# Two runs of the same input write the same bytes (the times aside), wherever they run.
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver

mkdir first second third
"$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" --quiet --output-dir first > /dev/null
"$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" --quiet --output-dir second > /dev/null
(cd third && "$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" --quiet > /dev/null)
for dir in second third; do
    cmp first/korvalune0505.opb "$dir/korvalune0505.opb" || fail "solutions files differ ($dir)"
    cmp <(masked first/korvalune0505.opl) <(masked "$dir/korvalune0505.opl") \
        || fail "reports differ beyond their times ($dir)"
done
[ -s first/korvalune0505.opl ] || fail "empty report"

# The same field and piece file given on the command line: the same files, the report naming
# the piece file as it was given.
mkdir fourth
"$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" "$EXAMPLES/trihexes-twice.kvp" --quiet \
    --output-dir fourth > /dev/null
cmp first/korvalune0505.opb fourth/korvalune0505.opb || fail "solutions differ with the piece file given"
expect_eq "$(sed -n 2p fourth/korvalune0505.opl)" "Korvalunebestand $EXAMPLES/trihexes-twice.kvp." \
    "the given piece file in the report"
cmp <(masked first/korvalune0505.opl | sed 2d) <(masked fourth/korvalune0505.opl | sed 2d) \
    || fail "reports differ with the piece file given"

# The field named through any directory: the report names the piece file as the field stores
# it, and the files are the same bytes.
mkdir -p fifth/input
copy_examples fifth/input trihexes-twice-hexagon3.kvf trihexes-twice.kvp
(cd fifth/input && "$KV_SOLVE" ./trihexes-twice-hexagon3.kvf --quiet --output-dir .. > /dev/null)
"$KV_SOLVE" "$PWD/fifth/input/trihexes-twice-hexagon3.kvf" --quiet --output-dir fifth/input > /dev/null
expect_eq "$(sed -n 2p first/korvalune0505.opl)" "Korvalunebestand trihexes-twice.kvp." \
    "the stored piece file in the report"
for dir in fifth fifth/input; do
    cmp first/korvalune0505.opb "$dir/korvalune0505.opb" || fail "solutions files differ ($dir)"
    cmp <(masked first/korvalune0505.opl) <(masked "$dir/korvalune0505.opl") \
        || fail "reports differ beyond their times ($dir)"
done

# A search on a field of another size leaves the files of this size alone; one of this size
# replaces them.
before="$(cksum < first/korvalune0505.opb)"
"$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --quiet --output-dir first > /dev/null
expect_eq "$(cksum < first/korvalune0505.opb)" "$before" "files of another size"
"$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" --quiet --max-solutions 1 --output-dir first > /dev/null
expect_eq "$(file_size first/korvalune0505.opb)" $((4 + 16 * 7)) "replaced solutions file"

echo "ok"
