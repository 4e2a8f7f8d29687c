# korvalune-solve --count-only: the memoised count and the enumerating count, their summaries,
# the memory budget, threads, Ctrl-C, and SIGTERM while a count with a checkpoint prepares.
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver

# Whether the JSON summary has the member with exactly this value (for true and false).
json_has() { printf '%s\n' "$1" | grep -q "\"$2\":$3[,}]"; } # json name value

# The examples' counts, on one thread and on several, with a cache of one megabyte, and
# enumerated to a limit never reached: all the same, and no file anywhere. Without a limit the
# cheaper method counts: the small examples are enumerated.
mkdir counting
for case in tetrahexes-4x7:18 tetrahexes-triangle7:0 trihexes-tetrahexes-hexagon4:147480 \
    trihexes-twice-hexagon3:672; do
    example=${case%:*} expected=${case#*:}
    for options in "--threads 1" "--threads 4" "--threads 1 --memory 1" "--threads 3 --memory 1"; do
        out="$("$KV_SOLVE" "$EXAMPLES/$example.kvf" --count-only --json --quiet --output-dir counting $options)"
        expect_eq "$(json_field "$out" solutions)" "$expected" "$example $options"
        expect_eq "$(json_field "$out" result)" Klaar "$example $options: result"
        case "$(json_field "$out" method)" in
        memo) json_has "$out" countComplete true || fail "$example $options: not complete: $out" ;;
        enumeration) ;;
        *) fail "$example $options: method $(json_field "$out" method)" ;;
        esac
    done
    out="$("$KV_SOLVE" "$EXAMPLES/$example.kvf" --count-only --max-solutions 1000000000 --json \
        --quiet --threads 1)"
    expect_eq "$(json_field "$out" solutions)" "$expected" "$example enumerated"
    expect_eq "$(json_field "$out" method)" enumeration "$example enumerated: method"
done
for example in tetrahexes-4x7 trihexes-twice-hexagon3; do
    out="$("$KV_SOLVE" "$EXAMPLES/$example.kvf" --count-only --json --quiet)"
    expect_eq "$(json_field "$out" method)" enumeration "$example: a small search is enumerated"
done

# Dihexes on an open 8 x 8 field (60 free cells): far too many covers to enumerate, so the memo
# counts them, the same on one thread and on several and with a cache of one megabyte.
make_open_field dominoes 8 8
printf 'D2  40 2 03\n' > dominoes.kvp
for options in "--threads 1" "--threads 4" "--threads 1 --memory 1" "--threads 3 --memory 1"; do
    out="$("$KV_SOLVE" dominoes.kvf dominoes.kvp --count-only --json --quiet --output-dir counting $options)"
    expect_eq "$(json_field "$out" solutions)" 301825376 "dihexes $options"
    expect_eq "$(json_field "$out" method)" memo "dihexes $options: method"
    json_has "$out" countComplete true || fail "dihexes $options: not complete: $out"
    for key in subproblems cacheHits peakMemoryBytes; do
        [ -n "$(json_field "$out" $key | tr -dc 0-9)" ] || fail "dihexes: no $key in $out"
    done
done
expect_eq "$(ls -A counting)" "" "files of counting runs"

# One solution per symmetry class, counted: by the cheaper method as without --unique, the
# classes the enumeration of --unique keeps, with the field's symmetries in the summary.
for case in tetrahexes-4x7:9:2 tetrahexes-triangle7:0:6 trihexes-tetrahexes-hexagon4:12290:12 \
    trihexes-twice-hexagon3:59:12; do
    IFS=: read -r example expected symmetries <<< "$case"
    for options in "--threads 1" "--threads 4" "--threads 3 --memory 1"; do
        out="$("$KV_SOLVE" "$EXAMPLES/$example.kvf" --unique --count-only --json --quiet $options)"
        expect_eq "$(json_field "$out" solutions)" "$expected" "$example --unique $options"
        [[ "$(json_field "$out" method)" =~ ^(memo|enumeration)$ ]] \
            || fail "$example --unique $options: method"
        expect_eq "$(json_field "$out" symmetries)" "$symmetries" "$example --unique $options: symmetries"
        [ "$(json_field "$out" method)" = enumeration ] || json_has "$out" countComplete true \
            || fail "$example --unique $options: not complete: $out"
    done
    out="$("$KV_SOLVE" "$EXAMPLES/$example.kvf" --unique --count-only --max-solutions 1000000000 \
        --json --quiet --threads 2)"
    expect_eq "$(json_field "$out" solutions)" "$expected" "$example --unique enumerated"
    expect_eq "$(json_field "$out" method)" enumeration "$example --unique enumerated: method"
done
[ ! -e korvalune.tmp1 ] || fail "work files of a counting run"

# The summary line and the closing message.
expect_eq "$(status "$KV_SOLVE" dominoes.kvf dominoes.kvp --count-only)" 0 "counting run"
grep -Eq '^Done: 301825376 solutions, [0-9]+ nodes, .*, [0-9]+ subproblems, [0-9]+ cache hits$' out.txt \
    || fail "summary: $(cat out.txt)"
! grep -q 'Aantal oplossingen' err.txt || fail "the window's closing message on a terminal: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --count-only)" 0 "enumerating count"
grep -Eq '^Done: 18 solutions, [0-9]+ nodes' out.txt || fail "enumerating summary: $(cat out.txt)"

# A limit counts by enumeration and stops at exactly the limit, on one thread and on several.
for threads in 1 4; do
    out="$("$KV_SOLVE" "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" --count-only --max-solutions 777 \
        --json --quiet --threads $threads)"
    expect_eq "$(json_field "$out" solutions)" 777 "limit at $threads threads"
    expect_eq "$(json_field "$out" result)" Onderbroken "limit result at $threads threads"
done

# --memory takes whole megabytes.
expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --count-only --memory 0)" 1 "--memory 0"
expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" --count-only --memory lots)" 1 "--memory lots"
grep -q -- '--memory needs a whole number of megabytes' err.txt || fail "--memory message: $(cat err.txt)"
expect_eq "$(status "$KV_SOLVE" dominoes.kvf dominoes.kvp --count-only --json --memory 2)" 0 "--memory 2"
expect_eq "$(json_field "$(cat out.txt)" memoryLimitBytes)" $((2 << 20)) "--memory in bytes"

# A count beyond 2^53, where a JSON reader that reads numbers as doubles loses digits: the
# count is also an exact decimal string, the same digits.
make_open_field wide 12 12
printf 'D2  72 2 03\n' > wide.kvp
out="$("$KV_SOLVE" wide.kvf wide.kvp --count-only --json --quiet)"
digits=$(json_field "$out" solutionsDecimal)
expect_eq "$(json_field "$out" solutions)" "$digits" "the count as a number and as a string"
[ ${#digits} -ge 17 ] || fail "a count below 2^53: $out"
expect_eq "$(json_field "$out" format)" 1 "the JSON format"

# Bad input as without --count-only.
expect_eq "$(status "$KV_SOLVE" missing.kvf --count-only)" 2 "missing field file"
expect_eq "$(status "$KV_SOLVE" "$EXAMPLES/tetrahexes-4x7.kvf" missing.kvp --count-only)" 2 "missing piece file"
grep -q 'korvalune-solve: cannot read the piece file missing.kvp: No such file or directory' err.txt || fail "missing piece file message: $(cat err.txt)"

# Ctrl-C: a field of 1580 free cells and 790 dihexes, far too many covers to count in a test;
# the count stops as interrupted, says it is incomplete, and exits 0; counting classes too.
make_open_field big 40 40
printf 'D2 790 2 03\n' > dihexes.kvp
for threads in 1 3 "2 --unique"; do
    "$KV_SOLVE" big.kvf dihexes.kvp --count-only --json --threads $threads > interrupted.txt 2> stderr.txt &
    pid=$!
    sleep 1
    kill -INT "$pid"
    set +e; wait "$pid"; code=$?; set -e
    expect_eq "$code" 5 "exit after Ctrl-C at $threads threads"
    out="$(cat interrupted.txt)"
    expect_eq "$(json_field "$out" result)" Onderbroken "result after Ctrl-C at $threads threads"
    json_has "$out" countComplete false || fail "complete after Ctrl-C at $threads threads: $out"
    grep -q 'the count is incomplete' stderr.txt || fail "no word of an incomplete count: $(cat stderr.txt)"
done

# Ctrl-C, and SIGTERM with a checkpoint, as soon as the handlers are there: on this field the
# preparation takes a good part of a second, and a signal that comes then is acted on there,
# before anything is counted (no node), with the status and the words of a count stopped later;
# a count stopped so by SIGTERM says it had nothing to save, and saves nothing. (On a loaded
# machine the signal may come once the count runs: it is then stopped as a count is.)
solver=$(readlink -f "$KV_SOLVE")
catches() { # pid signal-mask: whether the solver itself runs with a handler for the signal
    local mask
    [ "$(readlink "/proc/$1/exe" 2> /dev/null)" = "$solver" ] || return 1
    mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2> /dev/null)
    [ -n "$mask" ] && [ $((0x$mask & $2)) -ne 0 ]
}
for threads in 1 3; do
    "$KV_SOLVE" big.kvf dihexes.kvp --count-only --json --threads $threads > early.txt 2> early.err &
    pid=$!
    until catches $pid 0x2 || ! kill -0 $pid 2> /dev/null; do :; done
    kill -INT $pid
    set +e; wait $pid; code=$?; set -e
    expect_eq "$code" 5 "exit after Ctrl-C while preparing at $threads threads"
    out="$(cat early.txt)"
    expect_eq "$(json_field "$out" result)" Onderbroken "result after Ctrl-C while preparing"
    # Stopped before the count began it names no count; stopped in it, an incomplete one.
    if printf '%s\n' "$out" | grep -q '"countComplete"'; then
        json_has "$out" countComplete false || fail "complete after Ctrl-C while preparing: $out"
    fi

    rm -f early.kvc
    "$KV_SOLVE" big.kvf dihexes.kvp --count-only --json --threads $threads --checkpoint early.kvc \
        > early.txt 2> early.err &
    pid=$!
    until catches $pid 0x4000 || ! kill -0 $pid 2> /dev/null; do :; done
    kill -TERM $pid
    set +e; wait $pid; code=$?; set -e
    expect_eq "$code" 4 "exit after SIGTERM while preparing at $threads threads"
    out="$(cat early.txt)"
    if [ -e early.kvc ]; then
        [ "$(json_field "$out" nodes)" != 0 ] || fail "a count stopped before it counted saved"
        grep -q 'stopped and saved' early.err || fail "SIGTERM while counting: $(cat early.err)"
    else
        grep -q 'stopped before there was anything to save' early.err \
            || fail "SIGTERM while preparing: $(cat early.err)"
    fi
done

echo "ok"
