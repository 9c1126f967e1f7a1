#!/usr/bin/env bash
# The pod command of deploy/hostrix-survey-job.yaml, read from the manifest and played as the
# Indexed Job would run it: one process per JOB_COMPLETION_INDEX 0..completions-1, with the
# hosts file where the ConfigMap is mounted. Each pod must succeed, and the union of their
# JSON lines must be the survey run in one piece, each host once.
# Usage: job_manifest_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
# shellcheck source=lib.sh
. "$src/tests/deploy/lib.sh"
need nginx python3
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml is not installed"

# The command, the number of pods and the mount path of the hosts, from the manifest.
python3 - "$src/deploy/hostrix-survey-job.yaml" "$work/pod" <<'PY' || fail "cannot read the manifest"
import json, sys, yaml
documents = [d for d in yaml.safe_load_all(open(sys.argv[1])) if d]
job = next(d for d in documents if d["kind"] == "Job")
spec = job["spec"]
container = spec["template"]["spec"]["containers"][0]
mount = container["volumeMounts"][0]["mountPath"]
json.dump({"command": container["command"] + container.get("args", []),
           "completions": spec["completions"], "mount": mount,
           "indexed": spec.get("completionMode") == "Indexed"}, open(sys.argv[2], "w"))
PY
field() { python3 -c 'import json, sys; v = json.load(open(sys.argv[1]))[sys.argv[2]]; print(v if isinstance(v, (str, int)) else "\n".join(v))' "$work/pod" "$1"; }
[ "$(field indexed)" = True ] || fail "the Job is not Indexed"
completions=$(field completions)
mount=$(field mount)
mapfile -t command < <(field command)
[ "${command[0]}" = /bin/sh ] && [ "${command[1]}" = -c ] || fail "the pod command is ${command[*]}"
# PID 1 must be hostrix-cli itself, so that the pod's SIGTERM reaches it.
[[ "${command[2]}" == exec\ hostrix-cli\ * ]] || fail "the pod does not exec hostrix-cli: ${command[2]}"

start_nginx 40 3
hostrix-cli --json -j 16 -f "$work/hosts.txt" >"$work/whole.jsonl" || fail "the survey in one piece failed"
# The ConfigMap's file, where the pod finds it.
pod_command=${command[2]//$mount\//$work\/}
pids=()
for index in $(seq 0 $((completions - 1))); do
    JOB_COMPLETION_INDEX=$index /bin/sh -c "$pod_command" >"$work/pod-$index.jsonl" 2>"$work/pod-$index.err" &
    pids+=($!)
done
for index in "${!pids[@]}"; do
    wait "${pids[$index]}" || fail "pod $index exited $?: $(cat "$work/pod-$index.err")"
    [ -s "$work/pod-$index.jsonl" ] || fail "pod $index surveyed nothing"
done
cat "$work"/pod-*.jsonl >"$work/union.jsonl"
same_survey "$work/whole.jsonl" "$work/union.jsonl"
echo "$completions pods: $(wc -l <"$work/union.jsonl") hosts, as in one piece"
