#!/usr/bin/env bash
# Compares hostrix-cli with curl on loopback: a batch of 1,000 HEAD queries with 32 at once
# (curl once on its 32 kept-alive connections, once with a new connection for each query as
# hostrix-cli does), and a single query from process start to exit. Starts its own nginx, runs the two programs
# interleaved, and prints medians and the ratio hostrix-cli / curl (below 1: hostrix-cli is
# faster). Usage: scripts/bench-cli.sh [ROUNDS] (default 7). Builds hostrix-cli if needed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
singles=${SINGLES:-20} # single queries per round; their median counts

scripts/deps.sh
if [ ! -x build/hostrix-cli ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTRIX_WERROR=ON >/dev/null
    cmake --build build --target hostrix-cli
fi
cli=$PWD/build/hostrix-cli

dir=$(mktemp -d)
chmod 755 "$dir" # nginx's workers run as another user and must read the page
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$dir/www"
echo hello >"$dir/www/index.html"
cat >"$dir/nginx.conf" <<CONF
daemon on; pid $dir/nginx.pid; error_log $dir/err.log;
worker_processes 1;
events { worker_connections 1024; }
http { access_log off;
  server { listen 127.0.0.1:$port backlog=1024; root $dir/www; } }
CONF
nginx -c "$dir/nginx.conf" -p "$dir"
nginx_pid=$(cat "$dir/nginx.pid")

# 1,000 distinct URLs of the same index page, for both programs.
for i in $(seq 1 1000); do
    echo "127.0.0.1:$port/?n=$i" >>"$dir/hosts.txt"
    echo "url = \"http://127.0.0.1:$port/?n=$i\"" >>"$dir/curl.cfg"
done
host="127.0.0.1:$port"

# Milliseconds that the command takes; its output goes to $dir/out.
ms() {
    local start=$EPOCHREALTIME
    "$@" >"$dir/out" 2>/dev/null || true
    local end=$EPOCHREALTIME
    python3 -c "print(f'{($end - $start) * 1000:.3f}')"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Both programs must have had every query answered with 200 before anything is timed.
"$cli" -j 32 -f "$dir/hosts.txt" --json >"$dir/out"
test "$(grep -c '"status":200,' "$dir/out")" -eq 1000
curl --parallel --parallel-max 32 -sI -K "$dir/curl.cfg" >"$dir/out" 2>/dev/null
test "$(grep -c '^HTTP/1.1 200 ' "$dir/out")" -eq 1000

: >"$dir/batch-cli"
: >"$dir/batch-curl"
: >"$dir/close-cli"
: >"$dir/close-curl"
: >"$dir/one-cli"
: >"$dir/one-curl"
for r in $(seq 1 "$rounds"); do
    ms "$cli" -j 32 -f "$dir/hosts.txt" >>"$dir/batch-cli"
    ms curl --parallel --parallel-max 32 -sI -K "$dir/curl.cfg" >>"$dir/batch-curl"
    # "Connection: close" makes nginx close after each reply, so curl opens a connection per
    # query; the hostrix-cli batch of this round is the other half of the pair.
    tail -1 "$dir/batch-cli" >>"$dir/close-cli"
    ms curl --parallel --parallel-max 32 -sI -H "Connection: close" -K "$dir/curl.cfg" \
        >>"$dir/close-curl"
    for s in $(seq 1 "$singles"); do
        ms "$cli" "$host" >>"$dir/one-cli"
        ms curl -sI "http://$host" >>"$dir/one-curl"
    done
    echo "round $r of $rounds done" >&2
done

report() {
    local name=$1 ours theirs
    ours=$(median <"$dir/$name-cli")
    theirs=$(median <"$dir/$name-curl")
    python3 -c "print(f'{\"$2\":<42} hostrix-cli {$ours:9.2f} ms   curl {$theirs:9.2f} ms   ratio {$ours / $theirs:.2f}')"
}
echo "medians of $rounds rounds (one batch and $singles single queries per program a round), nginx on loopback:"
report batch "1,000 queries, 32 at once"
report close "the same, curl on a new connection each"
report one "one query, process start to exit"
