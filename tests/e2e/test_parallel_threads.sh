# korvalune-solve on several threads: the same files as on one, byte for byte (the times
# aside), whole, counted, limited and interrupted, on the examples and on trees with no, one or
# few subtrees.
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver

# One search at each thread count; the files of every run against those of one thread.
same_files() { # field [pieces] -- thread counts, then extra options after --
    local field=$1 pieces=$2
    shift 2
    local counts=() options=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do counts+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    options=("$@")
    local base="" t out
    for t in "${counts[@]}"; do
        rm -rf "t$t" && mkdir "t$t"
        out="$("$KV_SOLVE" "$field" $pieces --threads "$t" --quiet --json --output-dir "t$t" "${options[@]}")"
        if [ -z "$base" ]; then
            base=$t
            base_json=$out
            continue
        fi
        local keys="solutions result"
        # A search stopped at a limit has searched further on several threads.
        [ "$(json_field "$out" result)" = Klaar ] && keys="$keys nodes updates"
        for key in $keys; do
            expect_eq "$(json_field "$out" $key)" "$(json_field "$base_json" $key)" "$field: $key at $t threads"
        done
        for f in "t$base"/korvalune*; do
            [ -e "$f" ] || continue
            local name=${f##*/}
            case $name in
            *.opb) cmp "$f" "t$t/$name" || fail "$field: $name differs at $t threads" ;;
            *.opl) cmp <(masked "$f") <(masked "t$t/$name") || fail "$field: $name differs at $t threads" ;;
            esac
        done
        expect_eq "$(ls "t$t" | tr '\n' ' ')" "$(ls "t$base" | tr '\n' ' ')" "$field: files at $t threads"
    done
}

for example in tetrahexes-4x7 tetrahexes-triangle7 trihexes-tetrahexes-hexagon4 trihexes-twice-hexagon3; do
    same_files "$EXAMPLES/$example.kvf" "" 1 2 3 8
done
# Counting by enumeration (a limit never reached), and a solution limit: the first solutions
# of the search, in its order.
same_files "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" "" 1 3 8 -- --count-only --max-solutions 1000000000
same_files "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" "" 1 4 -- --max-solutions 1000
same_files "$EXAMPLES/tetrahexes-4x7.kvf" "" 1 5 -- --max-solutions 5 --count-only
# A few solutions, looked for on one thread before the search is cut for the threads (up to 64),
# and the first limit above; a tree with fewer solutions than the limit, searched whole that way.
for limit in 1 10 64 65; do
    same_files "$EXAMPLES/pentahexes-10x11.kvt" "" 1 15 -- --max-solutions $limit
done
same_files "$EXAMPLES/tetrahexes-4x7.kvf" "" 1 4 -- --max-solutions 64

# No free cell: one solution of no placements. One free cell no piece fits: an empty tree.
# One free cell and one single hexagon: one subtree. More threads than subtrees everywhere.
printf 'M1   1 1\n' > single.kvp
make_field none
make_field lonely 0:0
make_field one 0:0
same_files none.kvf "$EXAMPLES/tetrahexes.kvp" 1 2 16
same_files lonely.kvf "$EXAMPLES/tetrahexes.kvp" 1 16
same_files one.kvf single.kvp 1 3 16
expect_eq "$(file_size t1/korvalune0707.opb)" $((4 + 16)) "one subtree: one placement"

# Ctrl-C stops every thread; the files keep only solutions of the whole search, in its order,
# under "Onderbroken".
mkdir whole cut
"$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --threads 1 --quiet --output-dir whole > /dev/null
"$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --threads 2 --json --quiet \
    --output-dir cut > interrupted.txt 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    [ -s cut/korvalune0708.opb ] && break
    sleep 0.02
done
kill -INT "$pid"
set +e; wait "$pid"; code=$?; set -e
expect_eq "$code" 5 "exit after Ctrl-C"
out="$(cat interrupted.txt)"
expect_eq "$(json_field "$out" result)" Onderbroken "result after Ctrl-C"
n="$(json_field "$out" solutions)"
[ "$n" -lt 147480 ] || fail "Ctrl-C came too late to test"
expect_eq "$(file_size cut/korvalune0708.opb)" $((n * (4 + 16 * 10))) "solutions kept after Ctrl-C"
expect_eq "$(grep -c '^Oplossing ' cut/korvalune0708.opl)" "$n" "blocks kept after Ctrl-C"
last_line cut/korvalune0708.opl | grep -q "^Onderbroken\. Duur: .*, aantal oplossingen $n, op " \
    || fail "trailer after Ctrl-C: $(last_line cut/korvalune0708.opl)"
records() { od -An -v -tx1 -w164 "$1" | tr -d ' '; }
records whole/korvalune0708.opb > whole.txt
records cut/korvalune0708.opb > cut.txt
# Each kept record is found in the whole search after the one kept before it.
awk 'NR == FNR { whole[++w] = $0; next }
     { while (at < w && whole[++at] != $0) {} if (whole[at] != $0) { print "lost " FNR; exit 1 } }' \
    whole.txt cut.txt || fail "an interrupted run kept a solution out of order or not in the whole search"

echo "ok"
