# Shared helpers of the korvalune-solve end-to-end tests (sourced, not run).
# Needs KV_SOLVE (the program) and KV_SOURCE_DIR (the source tree) in the environment.

set -euo pipefail

: "${KV_SOLVE:?KV_SOLVE must name korvalune-solve}"
: "${KV_SOURCE_DIR:?KV_SOURCE_DIR must name the source tree}"

EXAMPLES="$KV_SOURCE_DIR/examples"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

expect_eq() { # actual expected what
    [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"
}

# The value of a numeric or string member of the one-line JSON summary.
json_field() { # json name
    printf '%s\n' "$1" | sed -E "s/.*\"$2\":(\"[^\"]*\"|[0-9.]+).*/\1/" | tr -d '"'
}

file_size() { stat -c %s "$1"; }

# The report with its times replaced, for comparing two runs.
masked() {
    sed -E 's/[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}/DATE/g;
            s/Duur: [0-9]+:[0-9]{2}:[0-9]{2}/Duur: TIME/' "$1"
}

# The last line of a file, which has no line end.
last_line() { tail -c 200 "$1" | tail -n 1; }
