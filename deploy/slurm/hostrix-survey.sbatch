#!/bin/bash
# A survey of the hosts in HOSTS split over the tasks of a Slurm job array: task K of N
# surveys the hosts of shard K/N (by the hash of the host text, so that the shards of an
# edited list stay disjoint and complete) and writes their JSON lines to OUTDIR/shard-K.jsonl.
# A task run again (after scancel, a requeue or a failed node) resumes its file: the hosts
# already in it are not asked again.
#
#   sbatch --array=1-8 deploy/slurm/hostrix-survey.sbatch hosts.txt out [hostrix-cli options]
#   sbatch --dependency=afterany:JOB --wrap \
#       'hostrix-cli --from out/shard-*.jsonl --summary --report out/survey.html'
#
# The array must be one range (1-8, 0-7): N is its number of tasks. hostrix-cli is taken
# from PATH. HOSTRIX_JOBS sets the parallel queries of each task (default 32).
#SBATCH --job-name=hostrix-survey
#SBATCH --cpus-per-task=1
set -euo pipefail

usage="usage: sbatch --array=1-N hostrix-survey.sbatch HOSTS OUTDIR [hostrix-cli options]"
hosts=${1:?$usage}
outdir=${2:?$usage}
shift 2
: "${SLURM_ARRAY_TASK_ID:?$usage}"
count=${SLURM_ARRAY_TASK_COUNT:?$usage}
shard=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-1} + 1))

mkdir -p "$outdir"
# exec: hostrix-cli itself gets the SIGTERM of scancel and ends with every line it started
# written whole. --survey-exit: a task that wrote a line for every host of its shard
# succeeds, whatever the hosts answered.
exec hostrix-cli --json --survey-exit -j "${HOSTRIX_JOBS:-32}" --shard "$shard/$count" \
    -o "$outdir/shard-$shard.jsonl" --resume -f "$hosts" "$@"
