#!/usr/bin/env bash
# Measures server identification (not part of the test command):
#  1. accuracy of the built-in database on every recorded transcript (all variants, fronts
#     with their origins), leave-one-product-out and leave-one-origin-out, and the early
#     stop's probes, through hostrix-fingerprint evaluate;
#  2. live servers on loopback (nginx, Python's http.server, nginx before http.server): the
#     answer and the connections of --identify against --identify=full;
#  3. the time to identify nginx on loopback (median of the "identity" elapsed_ms and of the
#     whole hostrix-cli process over SINGLES runs);
#  4. a batch of 1,000 hosts (-j 32) with --identify against the plain survey, interleaved
#     for ROUNDS rounds, medians and their ratio.
# Usage: scripts/identify-bench.sh [ROUNDS] (default 5). Builds what it needs in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

rounds=${1:-5}
singles=${SINGLES:-21}
build=${IDENTIFY_BUILD_DIR:-build}

scripts/deps.sh
build_identify_tools "$build"
cli=$PWD/$build/hostrix-cli

echo "== accuracy on the recorded transcripts (built-in database)"
dir=$(mktemp -d)
chmod 755 "$dir"
cleanup() {
    stop_nginx "$dir"
    rm -rf "$dir"
}
trap cleanup EXIT

if [ -n "$(ls tests/identify/transcripts 2>/dev/null)" ]; then
    "$build/hostrix-fingerprint" evaluate --transcripts tests/identify/transcripts \
        --db data/identify/fingerprints.json >"$dir/evaluation"
    grep -E '<- (wrong|named)|early stop differs' "$dir/evaluation" || echo "(no recording named wrongly)"
    tail -n 6 "$dir/evaluation"
    # The same with a database of the default configurations alone, so that every
    # disguised recording is one the database has never seen.
    echo
    echo "== accuracy with a database built from the default recordings only"
    for d in tests/identify/transcripts/*/default; do
        product=$(basename "$(dirname "$d")")
        mkdir -p "$dir/defaults/$product"
        ln -s "$PWD/$d" "$dir/defaults/$product/default"
    done
    "$build/hostrix-fingerprint" build --transcripts "$dir/defaults" --out "$dir/defaults.json"
    "$build/hostrix-fingerprint" evaluate --transcripts tests/identify/transcripts \
        --db "$dir/defaults.json" | tail -n 6
else
    echo "no recordings in tests/identify/transcripts"
fi

port=$(free_port)
mkdir -p "$dir/www"
echo hello >"$dir/www/index.html"
cat >"$dir/nginx.conf" <<CONF
$(nginx_conf_head "$dir")
worker_processes 1;
events { worker_connections 1024; }
http { access_log off;
  server { listen 127.0.0.1:$port backlog=1024; root $dir/www; } }
CONF
start_nginx "$dir"
host=127.0.0.1:$port

echo
echo "== live servers: --identify against --identify=full"
pyport=$(free_port)
mkdir -p "$dir/py"
(cd "$dir/www" && spawn "$dir/py/pids" "$dir/py/log" "$LIB_PYTHON" -m http.server "$pyport" --bind 127.0.0.1)
wait_for_port "$pyport"
mkdir -p "$dir/front"
frontport=$(free_port)
cat >"$dir/front/nginx.conf" <<CONF
$(nginx_conf_head "$dir/front")
events {}
http { access_log off;
  server { listen 127.0.0.1:$frontport; location / { proxy_pass http://127.0.0.1:$pyport; } } }
CONF
start_nginx "$dir/front"
for target in "nginx $host" "python_http_server 127.0.0.1:$pyport" "nginx+python 127.0.0.1:$frontport"; do
    set -- $target
    early=$("$cli" --identify --json "$2")
    full=$("$cli" --identify=full --json "$2")
    echo "$1 $early" >>"$dir/live.early"
    echo "$1 $full" >>"$dir/live.full"
done
stop_nginx "$dir/front"
stop_spawned "$dir/py/pids"
python3 - "$dir/live.early" "$dir/live.full" <<'PY'
import json, statistics, sys
def read(path):
    out = {}
    for line in open(path):
        name, text = line.split(" ", 1)
        out[name] = json.loads(text)["identity"]
    return out
early, full = read(sys.argv[1]), read(sys.argv[2])
def answer(i):
    origin = i["origin"]
    return i["product"] + (" in front of " + origin["product"] if origin else "")
for name in early:
    e, f = early[name], full[name]
    print(f"{name:20} --identify: {answer(e)} ({e['probes']} probes)   "
          f"--identify=full: {answer(f)} ({f['probes']} probes)")
print(f"median connections per host: {statistics.median(e['probes'] for e in early.values())} "
      f"with the early stop (goal <= 6), {statistics.median(f['probes'] for f in full.values())} "
      f"with every probe; same answers: {sum(answer(early[n]) == answer(full[n]) for n in early)} "
      f"of {len(early)}")
PY

echo
echo "== nginx on loopback, $singles single runs of hostrix-cli --identify --json"
for _ in $(seq "$singles"); do
    start=$(date +%s%N)
    line=$("$cli" --identify --json "$host")
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000 )) $line"
done >"$dir/singles"
python3 - "$dir/singles" <<'PY'
import json, statistics, sys
probes, whole, names = [], [], set()
for line in open(sys.argv[1]):
    us, text = line.split(" ", 1)
    identity = json.loads(text)["identity"]
    probes.append(identity["elapsed_ms"])
    whole.append(int(us) / 1000)
    names.add(f'{identity["product"]} ({identity["confidence"]})')
print(f"answers: {sorted(names)}")
print(f"probes median {statistics.median(probes):.1f} ms (min {min(probes):.1f}, "
      f"max {max(probes):.1f}); whole process median {statistics.median(whole):.1f} ms")
PY

echo
echo "== 1,000 hosts, -j 32: plain survey against --identify, $rounds rounds interleaved"
for _ in $(seq 1000); do echo "$host"; done >"$dir/hosts"
: >"$dir/times"
for _ in $(seq "$rounds"); do
    for mode in plain identify; do
        extra=""
        if [ "$mode" = identify ]; then extra="--identify"; fi
        start=$(date +%s%N)
        "$cli" -j 32 --json $extra -f "$dir/hosts" >"$dir/out.$mode"
        end=$(date +%s%N)
        echo "$mode $(( (end - start) / 1000000 ))" >>"$dir/times"
    done
done
grep -c '"product":"nginx"' "$dir/out.identify" | sed 's/^/identify answers naming nginx (last round): /'
python3 - "$dir/times" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    mode, ms = line.split()
    times.setdefault(mode, []).append(int(ms))
plain = statistics.median(times["plain"])
ident = statistics.median(times["identify"])
print(f"plain survey median {plain:.0f} ms, with --identify median {ident:.0f} ms, "
      f"ratio {ident / plain:.1f}x (goal <= 3x)")
PY
