# The README's GNU parallel over ssh recipe, run as it stands against "nodes": ssh logins to an
# sshd of this script's own on a loopback port (its own host key, user keys and configuration; the
# user's ~/.ssh is not read), each login working in a directory of its own with the solver on its
# PATH. The merged files are one search's, byte for byte (the times aside), also when the
# connection to a node drops while it searches a share.
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver
need_root_and_loopback

for tool in /usr/sbin/sshd ssh ssh-keygen rsync parallel; do
    command -v "$tool" > /dev/null \
        || fail "$tool is missing (scripts/install-deps installs openssh-server, rsync, parallel)"
done

sshd_pid=""
trap 'stop_daemon "$sshd_pid"; end_work' EXIT

# --- The two nodes ------------------------------------------------------------------------------
ssh_dir="$WORK/ssh"
mkdir "$ssh_dir" "$WORK/node1" "$WORK/node2" "$WORK/node3"
ssh-keygen -q -t ed25519 -N '' -C korvalune-test-host -f "$ssh_dir/host_key"
for node in node1 node2 node3; do
    ssh-keygen -q -t ed25519 -N '' -C "korvalune-test-$node" -f "$ssh_dir/${node}_key"
done
free_port port

# What a login runs: the command that ssh was given, in the node's own directory, with the
# solver on the PATH (as a node with korvalune-solve installed has it); node3 has one CPU.
cat > "$ssh_dir/login" << END
#!/bin/sh
cd "$WORK/\$1" || exit 1
PATH="$(dirname "$KV_SOLVE"):\$PATH"
export PATH
if [ "\$1" = node3 ]; then
    exec taskset -c 0 "\${SHELL:-/bin/sh}" -c "\$SSH_ORIGINAL_COMMAND"
fi
exec "\${SHELL:-/bin/sh}" -c "\$SSH_ORIGINAL_COMMAND"
END
chmod +x "$ssh_dir/login"
for node in node1 node2 node3; do
    echo "command=\"$ssh_dir/login $node\",restrict $(cat "$ssh_dir/${node}_key.pub")"
done > "$ssh_dir/authorized_keys"

# The keys live in a temporary directory under a world-writable one, which StrictModes refuses.
cat > "$ssh_dir/sshd_config" << END
ListenAddress 127.0.0.1
Port $port
HostKey $ssh_dir/host_key
PidFile $ssh_dir/sshd.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
PrintMotd no
END
cat > "$ssh_dir/config" << END
Host node1 node2 node3
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    HostKeyAlias korvalune-test-node
    UserKnownHostsFile $ssh_dir/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    IdentitiesOnly yes
    IdentityAgent none
    BatchMode yes
    LogLevel ERROR
Host node1
    IdentityFile $ssh_dir/node1_key
Host node2
    IdentityFile $ssh_dir/node2_key
Host node3
    IdentityFile $ssh_dir/node3_key
END
echo "korvalune-test-node $(cut -d' ' -f1,2 "$ssh_dir/host_key.pub")" > "$ssh_dir/known_hosts"

# sshd keeps its unprivileged children in this empty directory, which a booted system makes.
mkdir -p -m 755 /run/sshd
/usr/sbin/sshd -D -e -f "$ssh_dir/sshd_config" > "$ssh_dir/sshd.log" 2>&1 &
sshd_pid=$!
for _ in $(seq 100); do
    ssh -F "$ssh_dir/config" node1 true 2> /dev/null && break
    kill -0 "$sshd_pid" 2> /dev/null || break
    sleep 0.1
done
ssh -F "$ssh_dir/config" node1 true \
    || { sed 's/^/  sshd: /' "$ssh_dir/sshd.log" >&2; fail "no ssh login to the test's sshd"; }
expect_eq "$(ssh -F "$ssh_dir/config" node2 'pwd; command -v korvalune-solve')" \
    "$WORK/node2"$'\n'"$KV_SOLVE" "the second node's directory and solver"

# --- The recipe ---------------------------------------------------------------------------------
# The field names its piece file by a path that no node has, as a field saved by the window on
# another machine does; the recipe names the piece file.
# GNU parallel keeps its state under $HOME; this run's is its own, with the citation notice read.
export HOME="$WORK/home"
mkdir -p "$HOME/.parallel"
touch "$HOME/.parallel/will-cite"
put_puzzle() { # field pieces
    cp "$1" puzzle.kvf
    fill_bytes puzzle.kvf 3216 260 '\0'
    printf '/nonexistent/korvalune/pieces.kvp' | dd of=puzzle.kvf bs=1 seek=3216 conv=notrunc \
        status=none
    cp "$2" pieces.kvp
}
# nodes.txt lists one login per line, here an ssh command line with the host.
nodes() { # node...
    local node
    for node in "$@"; do
        printf 'ssh -F %s %s\n' "$ssh_dir/config" "$node"
    done > nodes.txt
}
# The files left on a node: the directories of the shares it ran, each with its report and part
# file, and nothing else: no input, no checkpoint.
check_node() { # node
    local left
    left="$(cd "$WORK/$1" && find . -mindepth 1 | LC_ALL=C sort \
        | grep -v -E '^\./share-[0-9]+(/korvalune0708\.part-[0-9]+-of-[0-9]+\.(kvpart|opl))?$' || true)"
    expect_eq "$left" "" "files left on $1"
}

mkdir cluster
cd cluster
nodes node1 node2
put_puzzle "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" "$EXAMPLES/trihexes-tetrahexes.kvp"
readme_recipe '**GNU parallel over ssh**' > recipe.sh
PATH="$(dirname "$KV_SOLVE"):$PATH" sh -e recipe.sh > recipe.out 2> recipe.err \
    || fail "the recipe failed: $(cat recipe.out recipe.err)"
grep -q '^Done: 147480 solutions from 16 shares$' recipe.out || fail "merge: $(cat recipe.out)"

mkdir single
"$KV_SOLVE" puzzle.kvf pieces.kvp --threads 4 --output-dir single --quiet > /dev/null
same_search_files single . "parallel over ssh"
expect_eq "$(ls share-*/korvalune0708.part-*-of-16.kvpart | wc -l)" 16 "part files returned"
# Both nodes searched shares, and --cleanup left neither the input nor a checkpoint there.
for node in node1 node2; do
    [[ -n "$(ls -d "$WORK/$node"/share-* 2> /dev/null)" ]] || fail "$node searched no share"
    check_node "$node"
done
expect_eq "$(grep -l '^Klaar\. Duur' "$WORK"/node?/share-*/*.opl | wc -l)" 16 \
    "finished shares on the nodes"

# --- A connection that drops --------------------------------------------------------------------
# Four shares of a search of some seconds with few solutions (a straight piece of seven that only
# a diameter of the hexagon holds, trihexes and tetrahexes) on one node of one CPU. Once a share
# has found solutions, the sshd process that serves its session is killed: parallel's helper on
# the node stops the share (SIGTERM), which saves its checkpoint; parallel runs the share again,
# and it goes on from the checkpoint: its part file keeps the first run's start.
mkdir "$WORK/dropped"
cd "$WORK/dropped"
nodes node3
{
    grep -v '^V7' "$EXAMPLES/trihexes-tetrahexes.kvp" | sed -E 's/^(D1|D3)   1/\1   2/'
    echo 'L7   1 7 03 13 23 33 43 53'
} > hard.kvp
put_puzzle "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" hard.kvp
recipe="$(readme_recipe '**GNU parallel over ssh**')"
recipe="$(replace_in "$recipe" 'seq 16 |' 'seq 4 |')"
recipe="$(replace_in "$recipe" '{}/16' '{}/4')"
printf '%s\n' "$recipe" > recipe.sh
PATH="$(dirname "$KV_SOLVE"):$PATH" sh -e recipe.sh > recipe.out 2> recipe.err &
app_pid=$!

# A share that has found a solution and searches a second later still, and its solver.
share="" solver=""
for _ in $(seq 600); do
    for report in "$WORK"/node3/share-*/korvalune0708.part-*-of-4.opl; do
        [[ -e "$report" ]] && grep -q '^Oplossing 1$' "$report" || continue
        share="${report%/*}"
        share="${share##*/share-}"
        # This node's solver of that share (other runs of this test may search at the same time).
        solver=""
        for process in $(pgrep -f "^korvalune-solve puzzle\.kvf pieces\.kvp --part $share/4 " \
            || true); do
            [[ "$(readlink "/proc/$process/cwd")" == "$WORK/node3" ]] && solver=$process
        done
        # A second more of searching, so that a share begun afresh would start later.
        if [[ -n "$solver" ]]; then
            sleep 1
            kill -0 "$solver" 2> /dev/null && break 2
            solver=""
        fi
    done
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.05
done
[[ -n "$solver" ]] || fail "no share of the four found a solution while it searched"
# The first sshd process above the solver serves the session.
sshd_child="$solver"
while [[ "$(cat "/proc/$sshd_child/comm" 2> /dev/null)" != sshd ]]; do
    sshd_child="$(cut -d' ' -f4 "/proc/$sshd_child/stat" 2> /dev/null)"
    [[ -n "$sshd_child" && "$sshd_child" -gt 1 ]] || fail "no sshd process serves share $share"
done
[[ "$sshd_child" != "$sshd_pid" ]] || fail "share $share runs under the listening sshd itself"
dropped_at=$(date +%s)
kill -KILL "$sshd_child"
# The share saves its checkpoint as it stops (it saves none before a minute has passed otherwise),
# and the checkpoint stays there until the share's next run has ended.
for _ in $(seq 500); do
    [[ -e "$WORK/node3/share-$share.checkpoint" ]] && break
    sleep 0.02
done
[[ -e "$WORK/node3/share-$share.checkpoint" ]] \
    || fail "share $share saved no checkpoint when its connection dropped"
wait "$app_pid" || fail "the recipe failed after the dropped connection: $(cat recipe.out recipe.err)"
app_pid=""
grep -q '^Done: 1176 solutions from 4 shares$' recipe.out || fail "dropped: merge: $(cat recipe.out)"
start=$(sed -n 's/^start \([0-9]*\)$/\1/p' "share-$share/korvalune0708.part-$share-of-4.kvpart")
((start < dropped_at)) \
    || fail "share $share started afresh: its start $start is not before the drop at $dropped_at"
mkdir single
"$KV_SOLVE" puzzle.kvf pieces.kvp --threads 4 --output-dir single --quiet > /dev/null
same_search_files single . "a dropped connection"
check_node node3

echo "ok"
