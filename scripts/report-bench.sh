#!/usr/bin/env bash
# Measures the survey report (not part of the test command): the HTML page of 10,000 hosts
# (HOSTS) made and written ROUNDS times, and the summary, by build/hostrix-report-bench over
# synthetic results; prints every round, then the medians and the page's size.
# Usage: scripts/report-bench.sh [ROUNDS] (default 7). Builds what it needs in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
hosts=${HOSTS:-10000}
build=${REPORT_BUILD_DIR:-build}

scripts/deps.sh
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTRIX_APP=OFF >/dev/null
fi
cmake --build "$build" --target hostrix-report-bench >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/hostrix-report-bench" "$hosts" "$rounds" "$dir/report.html" | tee "$dir/rounds"
echo "$hosts hosts, medians of $rounds rounds (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
python3 - "$dir/rounds" <<'PY'
import re, statistics, sys
rows = [re.findall(r"([\d.]+) (?:ms|bytes)", line) for line in open(sys.argv[1])]
page, write, summary = (statistics.median(float(r[i]) for r in rows) for i in range(3))
size = int(float(rows[0][3]))
print(f"  page {page:.1f} ms + write {write:.1f} ms = {page + write:.1f} ms (goal: under 1000 ms)")
print(f"  summary {summary:.1f} ms")
print(f"  size {size} bytes = {size / 1e6:.2f} MB (goal: under 5 MB)")
PY
