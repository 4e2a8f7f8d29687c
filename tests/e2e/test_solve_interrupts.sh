# korvalune-solve under Ctrl-C and kill at every stage, and several searches in one directory:
# the interrupt takes effect at once, a second Ctrl-C does no harm, a killed run leaves whole
# records, and searches side by side in one directory keep to their own files and leave nothing
# else there.
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver

now() { date +%s%N; }
# How long a stop may take: a fraction of a second on a quiet machine (about 20 ms for the big
# field below), with room for a loaded one (the faults took from seconds to minutes). Under a
# sanitizer, releasing the big field's placements at exit takes 150 ms on an idle machine and
# seconds on a loaded one: the shadow memory of every freed block is handed back to the system.
limit=3000
[ "${KV_SANITIZED:-0}" = 1 ] && limit=20000
# Milliseconds since a time taken with now.
since() { echo $((($(now) - $1) / 1000000)); }

# A 40 x 40 field, every cell free, and 64 pieces of nine hexagons: its placements take a while
# to prepare and its plans a while to make.
make_open_field big 40 40
: > big.kvp
for p in $(seq 0 63); do
    links=""
    for k in $(seq 0 7); do links="$links $k$(((p * 7 + k * k + p / 8) % 3 + 1))"; done
    printf '%s%s   1 9%s\n' "$(printf "\\$(printf %03o $((65 + p / 8)))")" $((p % 8)) "$links" >> big.kvp
done

# Interrupts a run once `ready` holds (polled), waits for it, and checks that it ended within
# the time allowed, exit 5 (interrupted: the files hold the first part of the search), "Onderbroken",
# with the report's trailer.
interrupt_when() { # what ready-command -- solve arguments...
    local what=$1 ready=$2
    shift 3
    rm -rf out && mkdir out
    "$KV_SOLVE" "$@" --json --quiet --output-dir out > run.txt 2> err.txt &
    local pid=$! t
    for _ in $(seq 1 3000); do
        eval "$ready" && break
        sleep 0.01
    done
    t=$(now)
    kill -INT "$pid"
    set +e; wait "$pid"; local code=$?; set -e
    local took; took=$(since "$t")
    expect_eq "$code" 5 "$what: exit after Ctrl-C"
    [ "$took" -lt $limit ] || fail "$what: Ctrl-C took $took ms"
    expect_eq "$(json_field "$(cat run.txt)" result)" Onderbroken "$what: result"
    last_line out/korvalune4040.opl | grep -q '^Onderbroken\. Duur: .*, aantal oplossingen 0, op ' \
        || fail "$what: trailer: $(last_line out/korvalune4040.opl)"
    expect_eq "$(file_size out/korvalune4040.opb)" 0 "$what: solutions"
    [ -z "$(ls out | grep tmp || true)" ] || fail "$what: work files left"
}

# During the preparation of the placements (nothing written yet), on one and on many threads.
interrupt_when "preparation" "sleep 0.2" -- big.kvf big.kvp --threads 1
expect_eq "$(json_field "$(cat run.txt)" placements)" 0 "preparation: interrupted before the search"
interrupt_when "preparation, 64 threads" "sleep 0.2" -- big.kvf big.kvp --threads 64
# While 4096 threads' worth of subtrees are planned (the header is written when that begins).
interrupt_when "planning" "[ -s out/korvalune4040.opl ] && sleep 0.3" -- big.kvf big.kvp --threads 4096
# A share: preparation and planning likewise.
rm -rf out && mkdir out
"$KV_SOLVE" big.kvf big.kvp --part 1/64 --threads 2 --json --quiet --output-dir out > run.txt 2> err.txt &
pid=$!
sleep 0.5
t=$(now)
kill -INT "$pid"
set +e; wait "$pid"; code=$?; set -e
expect_eq "$code" 5 "share: exit after Ctrl-C"
[ "$(since "$t")" -lt $limit ] || fail "share: Ctrl-C took $(since "$t") ms"
expect_eq "$(json_field "$(cat run.txt)" result)" Onderbroken "share: result"

# While searching with several threads, Ctrl-C twice: the second does no harm, the files end
# with whole records and the trailer.
mkdir twice
"$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --threads 4 --json --quiet \
    --output-dir twice > twice.txt 2>&1 &
pid=$!
for _ in $(seq 1 200); do
    [ -s twice/korvalune0708.opb ] && break
    sleep 0.01
done
t=$(now)
kill -INT "$pid"
sleep 0.001
kill -INT "$pid" 2> /dev/null || true
set +e; wait "$pid"; code=$?; set -e
expect_eq "$code" 5 "exit after two Ctrl-C"
[ "$(since "$t")" -lt $limit ] || fail "two Ctrl-C: stopping took $(since "$t") ms"
n="$(json_field "$(cat twice.txt)" solutions)"
[ "$n" -lt 147480 ] || fail "Ctrl-C came too late to test"
expect_eq "$(file_size twice/korvalune0708.opb)" $((n * (4 + 16 * 10))) "records after two Ctrl-C"
last_line twice/korvalune0708.opl | grep -q "^Onderbroken\. Duur: .*, aantal oplossingen $n, op " \
    || fail "trailer after two Ctrl-C: $(last_line twice/korvalune0708.opl)"

# Killed at some moment of the search: the header is in the report, and both files hold only
# whole solutions (each block follows its record; the report may be a batch or two behind), but
# for the one a kill can cut: a record or block that crosses a page boundary, cut there.
for threads in 1 3; do
    rm -rf killed && mkdir killed
    "$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --threads $threads --quiet \
        --output-dir killed > /dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 200); do
        [ -s killed/korvalune0708.opb ] && break
        sleep 0.01
    done
    sleep 0.2
    kill -KILL "$pid"
    set +e; wait "$pid"; set -e
    size=$(file_size killed/korvalune0708.opb)
    [ $((size % (4 + 16 * 10))) -eq 0 ] || [ $((size % 4096)) -eq 0 ] \
        || fail "killed on $threads: $size bytes is not whole records"
    records=$((size / (4 + 16 * 10)))
    report=killed/korvalune0708.opl
    head -c 200 $report | grep -q '^Start zoeken (7-8) op ' || fail "killed: no header"
    if [ "$(tail -c 2 $report | od -An -c | tr -d ' ')" != '\n\n' ]; then
        [ $(($(file_size $report) % 4096)) -eq 0 ] \
            || fail "killed on $threads: the report does not end with a whole block"
        last=$(grep -n '^Oplossing ' $report | tail -n 1 | cut -d: -f1)
        head -n $((last - 1)) $report > whole.opl
        report=whole.opl
    fi
    blocks=$(grep -c '^Oplossing ' $report || true)
    [ "$blocks" -le "$records" ] || fail "killed on $threads: $blocks blocks for $records records"
    [ "$blocks" -eq 0 ] || grep -q "^Oplossing $blocks\$" $report \
        || fail "killed on $threads: the blocks are not numbered 1 to $blocks"
done

# Searches of two puzzles side by side in one directory, again and again: each leaves no work
# file, and its files hold its own solutions.
mkdir alone together
(cd alone && "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --threads 1 --quiet > /dev/null \
    && "$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" --threads 1 --quiet > /dev/null)
cd together
for round in $(seq 1 15); do
    "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --threads 1 --quiet > a.txt 2>&1 &
    a=$!
    "$KV_SOLVE" "$EXAMPLES/trihexes-twice-hexagon3.kvf" --threads 1 --quiet > b.txt 2>&1 &
    b=$!
    set +e; wait $a; ca=$?; wait $b; cb=$?; set -e
    expect_eq "$ca $cb" "0 0" "round $round: exit codes ($(cat a.txt b.txt))"
    for f in ../alone/*.opb; do
        cmp -s "$f" "${f##*/}" || fail "round $round: ${f##*/} differs from a search alone"
    done
    [ -z "$(ls | grep tmp || true)" ] || fail "round $round: work files left"
done
cd ..

# A count writes no files at all, so it runs where nothing can be written.
out="$("$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --count-only --output-dir nowhere --json --quiet)"
expect_eq "$(json_field "$out" solutions)" 18 "count where nothing can be written"
[ ! -e nowhere ] || fail "count made its directory"

echo "ok"
