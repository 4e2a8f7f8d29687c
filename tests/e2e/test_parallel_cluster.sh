# A search split into shares with --part K/N, run side by side by GNU parallel as a cluster job
# runner would run them, and joined with --merge: the two files of one search, byte for byte
# (the times aside). Also what --merge refuses.
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver

command -v parallel > /dev/null || fail "GNU parallel is not installed (Debian package parallel)"
# GNU parallel keeps its state under $HOME; this run's is its own.
export HOME="$WORK"

# Runs the N shares of a search with GNU parallel into p-NAME-N and merges them into m-NAME-N.
split_and_merge() { # name n field [pieces] [options...]
    local name=$1 n=$2 field=$3
    shift 3
    rm -rf "p-$name-$n" "m-$name-$n"
    mkdir "p-$name-$n" "m-$name-$n"
    seq "$n" | parallel --will-cite --halt now,fail=1 -j 4 \
        "$KV_SOLVE" "$field" "$@" --part {}/"$n" --threads 2 --quiet --output-dir "p-$name-$n" \
        > /dev/null || fail "$name: a share of $n failed"
    "$KV_SOLVE" --merge "p-$name-$n"/*.kvpart --output-dir "m-$name-$n" --quiet --json
}

# The merged files of every split against the single search's.
check_splits() { # name field [pieces] [options...]
    local name=$1 field=$2
    shift 2
    rm -rf "s-$name" && mkdir "s-$name"
    "$KV_SOLVE" "$field" "$@" --threads 1 --quiet --output-dir "s-$name" > /dev/null
    local n out file
    for n in 1 2 5 7; do
        out="$(split_and_merge "$name" "$n" "$field" "$@")"
        expect_eq "$(json_field "$out" shares)" "$n" "$name: shares merged"
        for file in "s-$name"/korvalune*; do
            case $file in
            *.opb) cmp "$file" "m-$name-$n/${file##*/}" || fail "$name: solutions differ in $n shares" ;;
            *.opl) cmp <(masked "$file") <(masked "m-$name-$n/${file##*/}") \
                || fail "$name: reports differ in $n shares" ;;
            esac
        done
        expect_eq "$(ls "m-$name-$n" | tr '\n' ' ')" "$(ls "s-$name" | tr '\n' ' ')" "$name: files of $n shares"
        expect_eq "$(ls "p-$name-$n"/*.kvpart | wc -l)" "$n" "$name: part files of $n shares"
    done
}

check_splits hexagon "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf"
check_splits tetrahexes "$EXAMPLES/tetrahexes-4x7.kvf"
check_splits triangle "$EXAMPLES/tetrahexes-triangle7.kvf"
check_splits twice "$EXAMPLES/trihexes-twice-hexagon3.kvf"
# No free cell (a solution at the root), an empty tree, a tree of one subtree: most shares
# are empty.
printf 'M1   1 1\n' > single.kvp
make_field none
make_field lonely 0:0
make_field one 0:0
check_splits none none.kvf "$EXAMPLES/tetrahexes.kvp"
check_splits lonely lonely.kvf "$EXAMPLES/tetrahexes.kvp"
check_splits one one.kvf single.kvp
# A solution limit: the first solutions of the search, wherever they were found.
check_splits limited "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --max-solutions 1000

# One solution per symmetry class: the shares split the reduced search, and the merge writes
# what one --unique search writes, its header line included: 12 symmetries with the piece placed
# first, 2 without, copies and symmetric solutions, and a limit on the kept solutions.
check_splits unique-hexagon "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --unique
check_splits unique-tetrahexes "$EXAMPLES/tetrahexes-4x7.kvf" --unique
check_splits unique-twice "$EXAMPLES/trihexes-twice-hexagon3.kvf" --unique
check_splits unique-limited "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --unique --max-solutions 1000
printf 'E\351n oplossing per symmetrieklasse; symmetrie\353n van het veld: 12\n' > unique-line.txt
sed -n 5p m-unique-hexagon-5/korvalune0708.opl | cmp -s - unique-line.txt \
    || fail "merged --unique header line: $(sed -n 5p m-unique-hexagon-5/korvalune0708.opl)"
grep -q '^unique 12$' p-unique-hexagon-5/korvalune0708.part-3-of-5.kvpart || fail "no unique line in a part file"
! grep -qa '^unique' p-hexagon-5/korvalune0708.part-3-of-5.kvpart || fail "a unique line in a plain part file"
out="$("$KV_SOLVE" --merge p-unique-hexagon-5/*.kvpart --unique --output-dir m-unique-hexagon-5 --json --quiet)"
expect_eq "$(json_field "$out" symmetries)" 12 "symmetries of merged --unique shares"
# Counting shares of a --unique search add up to the classes, to a limit too.
for options in "" "--max-solutions 5000"; do
    rm -rf unique-counted && mkdir unique-counted
    for k in 1 2 3 4; do
        "$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --unique --count-only $options \
            --part $k/4 --threads 2 --quiet --output-dir unique-counted > /dev/null
    done
    out="$("$KV_SOLVE" --merge unique-counted/*.kvpart --json --quiet --output-dir unique-counted)"
    expect_eq "$(json_field "$out" solutions)" "$([ -z "$options" ] && echo 12290 || echo 5000)" \
        "counted --unique shares $options"
    expect_eq "$(json_field "$out" symmetries)" 12 "symmetries of counted --unique shares $options"
    ! compgen -G "unique-counted/*.op?" > /dev/null || fail "files of merged counting --unique shares"
done
# A --unique share and plain shares of the same input and split never merge; neither do plain
# shares merged as --unique.
unique_parts=(p-unique-hexagon-5/*.kvpart)
expect_eq "$(status "$KV_SOLVE" --merge p-hexagon-5/*.part-[1-4]-of-5.kvpart "${unique_parts[4]}")" 2 \
    "a --unique share among plain ones"
grep -q 'part-5-of-5.kvpart belongs to another search or another split' err.txt \
    || fail "--unique among plain message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" --merge "${unique_parts[@]:0:4}" p-hexagon-5/korvalune0708.part-5-of-5.kvpart)" 2 \
    "a plain share among --unique ones"
grep -q 'belongs to another search or another split' err.txt || fail "plain among --unique message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" --merge --unique p-hexagon-5/*.kvpart)" 2 "plain shares merged as --unique"
grep -q 'part-1-of-5.kvpart is a share of a search without --unique' err.txt \
    || fail "plain shares as --unique message: $(cat err.txt)"

# The shares' nodes add up to the search's.
whole="$("$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --count-only --max-solutions 1000000000 \
    --threads 1 --quiet --json)"
mkdir counted
sum=0
for k in 1 2 3; do
    out="$("$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --count-only --part $k/3 \
        --quiet --json --output-dir counted)"
    expect_eq "$(json_field "$out" share)" "$k/3" "counting share"
    sum=$((sum + $(json_field "$out" nodes)))
done
expect_eq "$sum" "$(json_field "$whole" nodes)" "nodes of the shares"
# Counting shares merge into a count, and no files.
mkdir counted-merge
out="$("$KV_SOLVE" --merge counted/*.kvpart --output-dir counted-merge --json --quiet)"
expect_eq "$(json_field "$out" solutions)" 147480 "counted shares"
expect_eq "$(ls -A counted-merge)" "" "files of merged counting shares"

# A directory stands for the part files in it (its reports and anything else left aside): the
# shares' output directory, or one directory per share beside files, in any order.
parts=(p-hexagon-5/*.kvpart)
mkdir by-directory by-share share-3 share-5
touch p-hexagon-5/notes.txt
"$KV_SOLVE" --merge p-hexagon-5 --output-dir by-directory --quiet > /dev/null \
    || fail "merge of the shares' directory"
cp "${parts[2]}" share-3/
cp "${parts[4]}" share-5/
"$KV_SOLVE" --merge share-5 "${parts[0]}" share-3 "${parts[1]}" "${parts[3]}" --output-dir by-share \
    --quiet > /dev/null || fail "merge of directories and files"
for merged in by-directory by-share; do
    cmp m-hexagon-5/korvalune0708.opb "$merged/korvalune0708.opb" || fail "$merged: solutions differ"
    cmp <(masked m-hexagon-5/korvalune0708.opl) <(masked "$merged/korvalune0708.opl") \
        || fail "$merged: reports differ"
done
mkdir empty
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]}" empty)" 2 "a directory without part files"
expect_eq "$(cat err.txt)" \
    "korvalune-solve: the directory empty holds no part file (*.kvpart)" "empty directory message"

# What --merge refuses: a share missing or twice, shares of another split or search, a
# damaged part file, a file that is no part file, and an output it cannot write.
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]:0:4}")" 2 "a missing share"
grep -q 'share 5 of 5 is missing' err.txt || fail "missing share message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]}" "${parts[1]}")" 2 "a share twice"
grep -q 'share 2 is given twice' err.txt || fail "share twice message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]:0:4}" p-hexagon-7/korvalune0708.part-7-of-7.kvpart)" \
    2 "a share of another split"
grep -q 'belongs to another search or another split' err.txt || fail "other split message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]:0:4}" p-twice-5/korvalune0505.part-5-of-5.kvpart)" \
    2 "a share of another search"
head -c 5000 "${parts[2]}" > damaged.kvpart
expect_eq "$(status "$KV_SOLVE" --merge "${parts[0]}" "${parts[1]}" damaged.kvpart "${parts[3]}" "${parts[4]}")" \
    2 "a damaged part"
grep -q 'damaged.kvpart is damaged or cut short' err.txt || fail "damaged message: $(cat err.txt)"
# The first piece's name changed under an intact header: only the checksum can tell.
cp "${parts[2]}" tampered.kvpart
header=$(head -n 12 tampered.kvpart | wc -c)
printf 'Z' | dd of=tampered.kvpart bs=1 seek=$((header + 3488 + 8)) conv=notrunc status=none
expect_eq "$(status "$KV_SOLVE" --merge "${parts[0]}" "${parts[1]}" tampered.kvpart "${parts[3]}" "${parts[4]}")" \
    2 "a tampered part"
grep -q 'tampered.kvpart is damaged or cut short: its checksum does not match' err.txt \
    || fail "tampered message: $(cat err.txt)"
expect_eq "$(ls korvalune0708.op? 2>/dev/null)" "" "files of a refused merge"
# A header naming 2147483647 shares is refused before anything is made for them.
sed '3s/^share .*/share 1 2147483647/' "${parts[0]}" > huge.kvpart
expect_eq "$(status "$KV_SOLVE" --merge huge.kvpart)" 2 "a header of 2147483647 shares"
grep -q 'huge.kvpart is not a part file' err.txt || fail "huge share count message: $(cat err.txt)"
sed '1s/^korvalune-part 2$/korvalune-part 1/' "${parts[0]}" > old.kvpart
expect_eq "$(status "$KV_SOLVE" --merge old.kvpart "${parts[@]:1}")" 2 "a part file of version 1"
grep -q 'old.kvpart is a part file of another version' err.txt || fail "old version message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]:0:4}" s-hexagon/korvalune0708.opl)" 2 "no part file"
grep -q 'is not a part file' err.txt || fail "not a part file message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" --merge)" 1 "--merge without files"
mkdir -p blocked/korvalune0708.opl
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]}" --output-dir blocked)" 3 "unwritable output"
grep -q 'korvalune-solve: cannot write korvalune0708.opl: Is a directory' err.txt \
    || fail "unwritable message: $(cat err.txt)"
touch afile
expect_eq "$(status "$KV_SOLVE" --merge "${parts[@]}" --output-dir afile/sub)" 3 "output under a file"
grep -qx 'korvalune-solve: cannot make the output directory afile/sub: Not a directory' err.txt \
    || fail "output directory message: $(cat err.txt)"
for bad in 0/3 4/3 3 x/2 1/0 2/; do
    expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --part "$bad")" 1 "--part $bad"
done
expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --threads 0)" 1 "--threads 0"

echo "ok"
