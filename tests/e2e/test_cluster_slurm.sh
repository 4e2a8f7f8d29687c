# The README's Slurm job array recipe, run as it stands on a one-node Slurm cluster of this
# script's own (Debian's slurmctld and slurmd with a munged, each with its own key, sockets,
# ports, state, logs and configuration in the work directory; nothing of the system's is read):
# the merged files are one search's, byte for byte (the times aside), also when a task is stopped
# at its time limit, requeued or preempted while it searches and goes on from its checkpoint.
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
        sed "s|^|  ${log##*/}: |" "$log" | tail -n 25 >&2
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
# Eight CPUs and the memory the recipe asks for, whatever the machine has, so that the same tasks
# run side by side everywhere; no cgroups, no accounting. A requeued job waits cred_expire + 1 seconds before it may start again,
# and the scheduler looks at pending jobs every second. Jobs are not requeued unless they ask
# (JobRequeue=0), and a job of the urgent partition takes the CPUs of the other's by requeuing
# them.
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
PreemptType=preempt/partition_prio
PreemptMode=REQUEUE
NodeName=korvalune-node NodeAddr=127.0.0.1 CPUs=8 RealMemory=65536 State=UNKNOWN
PartitionName=korvalune Nodes=korvalune-node Default=YES MaxTime=INFINITE State=UP PriorityTier=1
PartitionName=urgent Nodes=korvalune-node MaxTime=INFINITE State=UP PriorityTier=2 PreemptMode=OFF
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
cp "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" puzzle.kvf
cp "$EXAMPLES/trihexes-tetrahexes.kvp" pieces.kvp
recipe="$(readme_recipe '**A Slurm job array**')"
recipe="$(replace_in "$recipe" '#SBATCH --cpus-per-task=32' '#SBATCH --cpus-per-task=2')"
printf '%s\n' "$recipe" > recipe.sh
PATH="$(dirname "$KV_SOLVE"):$PATH" sh -e recipe.sh > recipe.out 2> recipe.err \
    || cluster_fail "the recipe failed: $(cat recipe.out recipe.err)"
merge_job="$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' recipe.out)"
[[ -n "$merge_job" ]] || cluster_fail "no merge job: $(cat recipe.out recipe.err)"
wait_for_jobs 300
all_completed 17 "job array and merge"
grep -q '^Done: 147480 solutions from 16 shares$' "slurm-$merge_job.out" \
    || cluster_fail "merge: $(cat "slurm-$merge_job.out")"
mkdir single
"$KV_SOLVE" puzzle.kvf pieces.kvp --threads 4 --output-dir single --quiet > /dev/null
same_search_files single . "Slurm job array"
expect_eq "$(ls parts | grep -c '\.kvpart$')" 16 "part files"
expect_eq "$(ls parts | grep -v -E '\.(kvpart|opl)$' || true)" "" "files left in parts"

# --- A task stopped at its time limit, requeued or preempted while it searches ------------------
# Two shares, one CPU each, of a search of some seconds with few solutions (a straight piece of
# seven that only a diameter of the hexagon holds, trihexes and tetrahexes), in a field that names
# its piece file by a path that does not exist here (the recipe names it). While one share
# searches, it is stopped: at its time limit's lead, or Slurm takes it off the node by scontrol
# requeue or for a job of a partition of a higher tier that needs every CPU of the node. Slurm
# sends it SIGTERM, the share saves its checkpoint and stops, it is queued again (by the recipe at
# the time limit, by Slurm itself otherwise), and its next run goes on from the checkpoint: its
# part file keeps the first run's start, and the merged files are one search's.
hard_puzzle() {
    cp "$EXAMPLES/trihexes-tetrahexes-hexagon4.kvf" puzzle.kvf
    fill_bytes puzzle.kvf 3216 260 '\0'
    printf '/nonexistent/korvalune/pieces.kvp' | dd of=puzzle.kvf bs=1 seek=3216 conv=notrunc \
        status=none
    {
        grep -v '^V7' "$EXAMPLES/trihexes-tetrahexes.kvp" | sed -E 's/^(D1|D3)   1/\1   2/'
        echo 'L7   1 7 03 13 23 33 43 53'
    } > pieces.kvp
}
# The recipe for two shares on one CPU each, with the extra replacements given (from to ...), in
# recipe.sh.
hard_recipe() { # [from to]...
    recipe="$(readme_recipe '**A Slurm job array**')"
    recipe="$(replace_in "$recipe" '#SBATCH --cpus-per-task=32' '#SBATCH --cpus-per-task=1')"
    recipe="$(replace_in "$recipe" '#SBATCH --array=1-16' '#SBATCH --array=1-2')"
    # A checkpoint every second instead of every minute, so that one is there to go on from
    # within the test's few seconds.
    recipe="$(replace_in "$recipe" '--checkpoint "' '--checkpoint-every 1 --checkpoint "')"
    while [ $# -gt 1 ]; do
        recipe="$(replace_in "$recipe" "$1" "$2")"
        shift 2
    done
    printf '%s\n' "$recipe" > recipe.sh
}
# Runs recipe.sh; sets merge_job and array_job.
submit_recipe() { # name
    PATH="$(dirname "$KV_SOLVE"):$PATH" sh -e recipe.sh > recipe.out 2> recipe.err \
        || cluster_fail "$1: the recipe failed: $(cat recipe.out recipe.err)"
    merge_job="$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' recipe.out)"
    array_job="$(scontrol -o show job | grep -F " WorkDir=$PWD " | grep -o 'ArrayJobId=[0-9]*' \
        | head -n 1 | cut -d= -f2)"
    [[ -n "$merge_job" && -n "$array_job" ]] \
        || cluster_fail "$1: no jobs: $(cat recipe.out recipe.err)"
}
# The merged files against one search's, and nothing but part files and reports in parts/.
check_merged() { # name
    grep -q "^Done: 1176 solutions from 2 shares\$" "slurm-$merge_job.out" \
        || cluster_fail "$1: merge: $(cat "slurm-$merge_job.out")"
    if [[ ! -d "$WORK/single" ]]; then
        mkdir "$WORK/single"
        "$KV_SOLVE" puzzle.kvf pieces.kvp --threads 4 --output-dir "$WORK/single" --quiet \
            > /dev/null
    fi
    same_search_files "$WORK/single" . "$1"
    expect_eq "$(ls parts | grep -v -E '\.(kvpart|opl)$' || true)" "" "$1: files left in parts"
}
interrupted_array() { # name how
    mkdir "$WORK/$1"
    cd "$WORK/$1"
    hard_puzzle
    hard_recipe
    submit_recipe "$1"

    # The task to stop: share 2, the longer one (about 9 s on one CPU, share 1 about 3 s), once
    # it has saved its first checkpoint and while it still searches.
    local task="" jobs
    for _ in $(seq 600); do
        if [[ -e "parts/share-2.checkpoint" && "$(task_state 2)" == RUNNING ]]; then
            task=2
            break
        fi
        sleep 0.1
    done
    [[ -n "$task" ]] || cluster_fail "$1: no share began to search"
    sleep 1.5
    [[ "$(task_state "$task")" == RUNNING ]] \
        || cluster_fail "$1: share $task ended within 1.5 seconds: a search too short for this test"
    local stopped_at
    stopped_at=$(date +%s)
    case $2 in
    requeue)
        scontrol requeue "${array_job}_$task" || cluster_fail "$1: scontrol requeue failed"
        jobs=3
        ;;
    preempt)
        sbatch --quiet --partition=urgent --cpus-per-task=8 --wrap true \
            || cluster_fail "$1: the urgent job was refused"
        jobs=4
        ;;
    esac
    # Taken off the node, the task waits a few seconds before it may run again, its checkpoint
    # saved.
    for _ in $(seq 300); do
        [[ "$(task_state "$task")" == PENDING ]] && break
        sleep 0.1
    done
    expect_eq "$(task_state "$task")" PENDING "$1: share $task"
    [[ -s "parts/share-$task.checkpoint" ]] || cluster_fail "$1: share $task left no checkpoint"
    local output="slurm-${array_job}_$task.out"
    grep -q 'stopped and saved' "$output" \
        || cluster_fail "$1: share $task did not stop and save: $(cat "$output")"

    wait_for_jobs 300
    all_completed "$jobs" "$1: array, merge and every other job"
    local record
    record="$(scontrol -o show job "${array_job}_$task")"
    [[ "$record" == *" Restarts=1 "* ]] || cluster_fail "$1: share $task did not run twice: $record"
    local start
    start=$(sed -n 's/^start \([0-9]*\)$/\1/p' "parts/korvalune0708.part-$task-of-2.kvpart")
    ((start < stopped_at)) \
        || cluster_fail "$1: share $task started afresh: its start $start is not before $stopped_at"
    check_merged "$1"
}
task_state() { # task
    scontrol -o show job "${array_job}_$1" | grep -o 'JobState=[A-Z_]*' | cut -d= -f2
}

# At its time limit: a limit of one minute (Slurm's shortest) and the recipe's lead made 59
# seconds, so that Slurm signals the batch script at its first look at the time limits once the
# share has begun. Slurm looks about every 30 seconds: a job of the test's own that asks for a
# signal at once finds when, and the recipe is submitted a few seconds before the next look.
time_limited_array() {
    mkdir "$WORK/tick" "$WORK/time-limit"
    cd "$WORK/tick"
    sbatch --quiet --time=1 --signal=B:USR1@60 \
        --wrap "trap 'date +%s > tick; exit 0' USR1; while :; do sleep 0.1; done" \
        || cluster_fail "time limit: the job that finds Slurm's looks was refused"
    for _ in $(seq 450); do
        [[ -s tick ]] && break
        sleep 0.1
    done
    [[ -s tick ]] || cluster_fail "time limit: no signal within 45 seconds of a time limit's lead"
    local next now
    next=$(($(cat tick) + 30))
    now=$(date +%s)
    while ((next - 5 < now)); do next=$((next + 30)); done
    sleep $((next - 5 - now))

    cd "$WORK/time-limit"
    hard_puzzle
    hard_recipe '#SBATCH --time=12:00:00' '#SBATCH --time=1' \
        '#SBATCH --signal=B:TERM@300' '#SBATCH --signal=B:TERM@59'
    submit_recipe "time limit"
    wait_for_jobs 300
    all_completed 3 "time limit: array and merge"
    local task record stopped=0 start last
    for task in 1 2; do
        grep -q 'stopped and saved' "slurm-${array_job}_$task.out" || continue
        stopped=$((stopped + 1))
        record="$(scontrol -o show job "${array_job}_$task")"
        [[ "$record" =~ " Restarts="[1-9] ]] \
            || cluster_fail "time limit: share $task stopped but did not run again: $record"
        # Its last run began after the first had stopped; the part file keeps the first's start.
        last=$(date -d "$(grep -o ' StartTime=[^ ]*' <<< "$record" | cut -d= -f2)" +%s)
        start=$(sed -n 's/^start \([0-9]*\)$/\1/p' "parts/korvalune0708.part-$task-of-2.kvpart")
        ((start < last)) \
            || cluster_fail "time limit: share $task started afresh ($start, last run at $last)"
    done
    ((stopped > 0)) || cluster_fail "time limit: no share was stopped: $(cat slurm-*.out)"
    check_merged "time limit"
}

interrupted_array requeued requeue
interrupted_array preempted preempt
time_limited_array

echo "ok"
