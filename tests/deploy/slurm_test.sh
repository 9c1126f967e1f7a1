#!/usr/bin/env bash
# deploy/slurm/hostrix-survey.sbatch on a Slurm cluster of one node that this test starts
# on loopback (munged, slurmctld, slurmd with their configuration in a scratch folder):
#   join:   an array of 4 tasks over a few hundred hosts of one nginx; the shards joined with
#           --from give the JSON lines, summary and report of the survey run in one piece.
#   cancel: the array cancelled midway (scancel: SIGTERM) and submitted again resumes each
#           shard to the same result, no host asked twice (by nginx's log).
# Usage: slurm_test.sh BUILD_DIR SOURCE_DIR join|cancel
set -euo pipefail
build=$1
src=$2
mode=$3
# shellcheck source=lib.sh
. "$src/tests/deploy/lib.sh"

need nginx munged mungekey slurmctld slurmd sbatch squeue scancel scontrol sinfo python3
[ "$(id -u)" -eq 0 ] || skip "the one-node cluster runs as root (SlurmUser=root)"

# --- The cluster
dir=$work/slurm
mkdir -p "$dir/keys" "$dir/run" "$dir/state" "$dir/spool"
chmod 700 "$dir/keys"
read -r ctlport dport <<<"$(free_ports 2 20000 29999)"
srun=$(($(free_ports 1 30000 31900)))
sed -e "s|@DIR@|$dir|g" -e "s|@CTLPORT@|$ctlport|g" -e "s|@DPORT@|$dport|g" \
    -e "s|@SRUN@|$srun-$((srun + 50))|g" "$src/tests/deploy/slurm.conf.in" >"$dir/slurm.conf"
export SLURM_CONF=$dir/slurm.conf
mungekey --create --keyfile="$dir/keys/munge.key" >/dev/null 2>&1
munged --key-file="$dir/keys/munge.key" --socket="$dir/run/munge.socket.2" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/munged.log" \
    --seed-file="$dir/keys/munged.seed" --origin=127.0.0.1 ||
    fail "munged did not start: $(cat "$dir/munged.log" 2>/dev/null)"
stops+=("$dir/run/munged.pid")
slurmctld -f "$dir/slurm.conf" || fail "slurmctld did not start"
stops+=("$dir/run/slurmctld.pid")
slurmd -f "$dir/slurm.conf" -N localhost || fail "slurmd did not start"
stops=("$dir/run/slurmd.pid" "${stops[@]}")
for _ in $(seq 1 100); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
    sleep 0.2
done
[ "$(sinfo -h -o %t 2>/dev/null)" = idle ] ||
    fail "the node did not become idle: $(sinfo 2>&1); $(tail -n5 "$dir/slurmctld.log")"

# --- The hosts: 100 loopback addresses, 3 ports each, one nginx.
start_nginx 100 3
hostrix-cli --json -j 16 -f "$work/hosts.txt" -o "$work/whole.jsonl" ||
    fail "the survey in one piece failed"
: >"$work/access.log"
hostrix-cli --from "$work/whole.jsonl" --summary --report "$work/whole.html" \
    >"$work/whole.summary" || fail "--from of the survey in one piece failed"

script=$src/deploy/slurm/hostrix-survey.sbatch
out=$work/out
# submit SBATCH_OPTION... [-- HOSTRIX_CLI_OPTION...]; each task's log where the test reads it.
submit() {
    local options=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    sbatch --parsable --array=1-4 --output="$work/task-%a.log" --chdir="$work" "${options[@]}" \
        "$script" "$work/hosts.txt" "$out" "$@"
}
wait_gone() {
    for _ in $(seq 1 600); do
        [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
        sleep 0.1
    done
    fail "job $1 did not end: $(squeue 2>&1)"
}
# Waits for the array (polling more often than sbatch --wait does) and checks that each of
# its tasks completed with exit status 0.
wait_completed() {
    wait_gone "$1"
    local states
    states=$(scontrol -o show job "$1" | grep -o 'JobState=[A-Z]* .* ExitCode=[0-9:]*' |
        sed 's/ .* / /' | sort | uniq -c)
    [ "$(scontrol -o show job "$1" | grep -c 'JobState=COMPLETED .* ExitCode=0:0')" -eq 4 ] ||
        fail "the tasks of job $1 ended so: $states; $(cat "$work"/task-*.log)"
}

case $mode in
join)
    job=$(submit) || fail "sbatch failed"
    wait_completed "$job"
    ;;
cancel)
    # Slow enough to be cancelled midway: each task starts 20 queries a second.
    job=$(submit --export=ALL,HOSTRIX_JOBS=2 -- --rate 20) || fail "sbatch failed"
    # Cancelled once every shard has begun.
    for _ in $(seq 1 200); do
        begun=0
        for k in 1 2 3 4; do
            [ -s "$out/shard-$k.jsonl" ] && begun=$((begun + 1))
        done
        [ "$begun" -eq 4 ] && break
        sleep 0.1
    done
    [ "$begun" -eq 4 ] || fail "the shards did not begin: $(cat "$work"/task-*.log)"
    scancel "$job"
    wait_gone "$job"
    done_before=$(cat "$out"/shard-*.jsonl | wc -l)
    [ "$done_before" -lt "$(wc -l <"$work/hosts.txt")" ] ||
        fail "the array ended before it was cancelled"
    echo "cancelled after $done_before hosts"
    job=$(submit) || fail "sbatch failed"
    wait_completed "$job"
    ;;
*)
    fail "mode $mode?"
    ;;
esac

# --- The joined result against the survey in one piece
cat "$out"/shard-*.jsonl >"$work/joined.jsonl"
same_survey "$work/whole.jsonl" "$work/joined.jsonl"
hostrix-cli --from "$out"/shard-*.jsonl --summary --report "$work/joined.html" \
    >"$work/joined.summary" || fail "--from of the shards failed"
cmp -s "$work/whole.summary" "$work/joined.summary" ||
    fail "the summaries differ: $(diff "$work/whole.summary" "$work/joined.summary")"
same_report "$work/whole.html" "$work/joined.html"
# Every host asked once by the array, over its cancel and resume alike.
sort "$work/access.log" | uniq -d >"$work/twice"
[ ! -s "$work/twice" ] || fail "asked twice: $(head -n3 "$work/twice")"
[ "$(sort -u "$work/access.log" | wc -l)" -eq "$(wc -l <"$work/hosts.txt")" ] ||
    fail "$(sort -u "$work/access.log" | wc -l) hosts asked of $(wc -l <"$work/hosts.txt")"
echo "Slurm array ($mode): $(wc -l <"$work/joined.jsonl") hosts, as in one piece"
