#!/usr/bin/env bash
# The peak memory of a survey does not grow with its host list: 20,000 and 100,000 hosts over
# the loopback addresses and ports of one nginx (many listen lines), with --summary and
# --report, stay under one bound (peak RSS from the child's resource usage).
# Usage: survey_memory_test.sh BUILD_DIR SOURCE_DIR BOUND_KB
set -euo pipefail
build=$1
src=$2
bound=$3
# shellcheck source=../deploy/lib.sh
. "$src/tests/deploy/lib.sh"
need nginx python3

start_nginx 50 20
# 100 paths on each of the 1,000 listeners: 100,000 distinct host texts.
awk '{ for (p = 0; p < 100; p++) print $0 "/" p }' "$work/hosts.txt" |
    awk 'BEGIN { srand(7) } { print rand() "\t" $0 }' | sort | cut -f2 >"$work/all.txt"
head -n 20000 "$work/all.txt" >"$work/20000.txt"

peak() { # peak RSS in KB of one survey of the hosts in $1
    python3 - "$build/hostrix-cli" "$1" "$work" <<'PY'
import resource, subprocess, sys
cli, hosts, work = sys.argv[1:]
run = subprocess.run([cli, "--json", "-j", "64", "--summary", "--report", work + "/r.html",
                      "-o", work + "/out.jsonl", "-f", hosts],
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
lines = sum(1 for _ in open(work + "/out.jsonl"))
if run.returncode != 0 or lines != sum(1 for _ in open(hosts)):
    print(f"exit {run.returncode}, {lines} lines: {run.stderr[-500:]}", file=sys.stderr)
    sys.exit(1)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
small=$(peak "$work/20000.txt") || fail "the survey of 20,000 hosts failed"
large=$(peak "$work/all.txt") || fail "the survey of 100,000 hosts failed"
echo "peak RSS: 20,000 hosts $small KB, 100,000 hosts $large KB (bound $bound KB)"
[ "$small" -le "$bound" ] || fail "20,000 hosts took $small KB"
[ "$large" -le "$bound" ] || fail "100,000 hosts took $large KB"
