# The README's Slurm job array recipe, run as it stands on a one-node Slurm cluster of this
# script's own (Debian's slurmctld and slurmd with a munged, each with its own key, sockets,
# ports, state, logs and configuration in the work directory; nothing of the system's is read):
# the merged files are one search's, byte for byte (the times aside).
source "$KV_SOURCE_DIR/tests/e2e/e2e_lib.sh"
use_solver
need_root_and_loopback

for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo scancel; do
    command -v "$tool" > /dev/null \
        || fail "$tool is missing (scripts/install-deps installs slurm-wlm and munge)"
done

# --- The cluster --------------------------------------------------------------------------------
# munged refuses a socket in a directory that not everyone can reach.
chmod 755 "$WORK"
cluster="$WORK/cluster"
mkdir -m 755 "$cluster" "$cluster/run"
mkdir -m 700 "$cluster/munge"
mkdir "$cluster/state" "$cluster/spool" "$cluster/log"

munged_pid="" slurmctld_pid="" slurmd_pid=""
# Every job of the cluster ends before its daemons do: a job step outlives slurmd.
stop_cluster() {
    if [[ -n "$slurmctld_pid" ]] && kill -0 "$slurmctld_pid" 2> /dev/null; then
        scancel --user "$(id -un)" 2> /dev/null || true
        for _ in $(seq 150); do
            [[ -z "$(squeue -h -o %i 2> /dev/null)" ]] && break
            sleep 0.2
        done
    fi
    stop_daemon "$slurmd_pid"
    stop_daemon "$slurmctld_pid"
    stop_daemon "$munged_pid"
}
trap 'stop_cluster; end_work' EXIT

show_logs() {
    local log
    for log in "$cluster"/log/*; do
        sed "s|^|  ${log##*/}: |" "$log" | tail -n 40 >&2
    done
}
cluster_fail() {
    show_logs
    fail "$@"
}

mungekey --create --keyfile="$cluster/munge/munge.key"
munged --foreground --key-file="$cluster/munge/munge.key" --socket="$cluster/run/munge.socket" \
    --pid-file="$cluster/run/munged.pid" --seed-file="$cluster/munge/munged.seed" \
    --log-file="$cluster/log/munged.log" 2> "$cluster/log/munged.err" &
munged_pid=$!
for _ in $(seq 100); do
    [[ -S "$cluster/run/munge.socket" ]] && break
    kill -0 "$munged_pid" 2> /dev/null || break
    sleep 0.1
done
[[ -S "$cluster/run/munge.socket" ]] || cluster_fail "munged did not start"

free_port slurmctld_port
free_port slurmd_port
# Eight CPUs whatever the machine has, so that the same tasks run side by side everywhere; no
# cgroups, no accounting. A requeued job waits cred_expire + 1 seconds before it may start again,
# and the scheduler looks at pending jobs every second.
cat > "$cluster/slurm.conf" << END
ClusterName=korvalune-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$slurmctld_port
SlurmdPort=$slurmd_port
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/run/munge.socket,cred_expire=5
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/run/slurmctld.pid
SlurmdPidFile=$cluster/run/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
JobRequeue=0
NodeName=korvalune-node NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN
PartitionName=korvalune Nodes=korvalune-node Default=YES MaxTime=INFINITE State=UP
END
export SLURM_CONF="$cluster/slurm.conf"

slurmctld -D -f "$SLURM_CONF" > "$cluster/log/slurmctld.out" 2>&1 &
slurmctld_pid=$!
slurmd -D -N korvalune-node -f "$SLURM_CONF" > "$cluster/log/slurmd.out" 2>&1 &
slurmd_pid=$!
for _ in $(seq 300); do
    [[ "$(sinfo -h -n korvalune-node -o %T 2> /dev/null)" == idle ]] && break
    kill -0 "$slurmctld_pid" 2> /dev/null && kill -0 "$slurmd_pid" 2> /dev/null || break
    sleep 0.1
done
[[ "$(sinfo -h -n korvalune-node -o %T 2> /dev/null)" == idle ]] \
    || cluster_fail "the node did not come up: $(sinfo 2>&1)"

# Waits up to SECONDS for every job of the cluster to end.
wait_for_jobs() { # seconds
    for _ in $(seq $(($1 * 5))); do
        [[ -z "$(squeue -h -o %i)" ]] && return 0
        sleep 0.2
    done
    cluster_fail "jobs still queued after $1 s: $(squeue)"
}

# COUNT jobs ran in this directory, and every one completed with exit status 0.
all_completed() { # count what
    local jobs
    jobs="$(scontrol -o show job | grep -F " WorkDir=$PWD " || true)"
    [[ -n "$jobs" ]] || cluster_fail "$2: no job ran in $PWD"
    if grep -v -E 'JobState=COMPLETED .* ExitCode=0:0 ' <<< "$jobs" > bad.txt; then
        cluster_fail "$2: jobs that did not complete well:"$'\n'"$(cat bad.txt)"
    fi
    expect_eq "$(wc -l <<< "$jobs")" "$1" "$2: jobs"
}

# --- The job array and its merge ----------------------------------------------------------------
# The recipe as the README gives it, each task on two of the node's CPUs.
mkdir "$WORK/array"
cd "$WORK/array"
copy_examples . trihexes-tetrahexes-hexagon4.kvf trihexes-tetrahexes.kvp
mv trihexes-tetrahexes-hexagon4.kvf puzzle.kvf
recipe="$(readme_recipe '**A Slurm job array**')"
recipe="$(replace_in "$recipe" '#SBATCH --cpus-per-task=32' '#SBATCH --cpus-per-task=2')"
printf '%s\n' "$recipe" > recipe.sh
PATH="$(dirname "$KV_SOLVE"):$PATH" sh -e recipe.sh > recipe.out 2> recipe.err \
    || cluster_fail "the recipe failed: $(cat recipe.out recipe.err)"
merge_job="$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' recipe.out)"
[[ -n "$merge_job" ]] || cluster_fail "no merge job: $(cat recipe.out recipe.err)"
wait_for_jobs 300
all_completed 17 "job array and merge"
grep -q '^Klaar: 147480 solutions from 16 shares$' "slurm-$merge_job.out" \
    || cluster_fail "merge: $(cat "slurm-$merge_job.out")"
mkdir single
"$KV_SOLVE" puzzle.kvf --threads 4 --output-dir single --quiet > /dev/null
same_search_files single . "Slurm job array"
expect_eq "$(ls parts/*.kvpart | wc -l)" 16 "part files"

echo "ok"
