#!/usr/bin/env bash
# Compares hostrix-cli with curl on loopback, against servers this script starts:
#
#  - surveys of 10,000 distinct hosts (127.0.0.1 to 127.0.0.10, 1,000 ports each: nginx
#    listens on 800 of them, a fifth are closed) with 256 at once, three runs back to back
#    for each program (interleaved), each live host answered in every run; peak RSS and the
#    most threads alive at once are shown for hostrix-cli;
#  - the same survey with a quarter of its hosts blackholed (a listener whose accept queue
#    is full, so SYNs go unanswered) and a connect time-out of SURVEY_TIMEOUT ms: it should
#    take about ceil(blackholed / jobs) connect time-outs;
#  - 1,000 distinct host:port pairs of that survey (800 live, 200 closed), 32 at once;
#  - a batch of 1,000 HEAD queries of one server with 32 at once (curl once on its 32
#    kept-alive connections, once with a new connection for each query as hostrix-cli
#    does), and a single query from process start to exit, medians of ROUNDS rounds;
#  - the system calls per surveyed host (strace -c -f over 2,000 live hosts), when strace
#    is installed.
#
# The ratio is hostrix-cli / curl (below 1: hostrix-cli is faster).
# Usage: scripts/bench-cli.sh [ROUNDS] (default 7). Builds hostrix-cli if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

rounds=${1:-7}
singles=${SINGLES:-20}                # single queries per round; their median counts
survey_jobs=${SURVEY_JOBS:-256}
survey_timeout=${SURVEY_TIMEOUT:-1000} # connect and read time-out of the blackholed survey

scripts/deps.sh
cli=${HOSTRIX_CLI:-$PWD/build/hostrix-cli}
if [ ! -x "$cli" ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTRIX_WERROR=ON \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build build --target hostrix-cli
fi

dir=$(mktemp -d)
chmod 755 "$dir" # nginx's workers run as another user and must read the page
nginx_pid=""
holes_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    if [ -n "$holes_pid" ]; then kill "$holes_pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT

# Two blocks of 1,000 ports, below the ephemeral range, on which nothing listens on any of
# 127.0.0.1 to 127.0.0.10: the survey's, and the blackholed listeners'.
read -r survey_base holes_base < <(python3 - <<'PY'
import random, socket
def free(base):
    for port in range(base, base + 1000):
        for a in range(1, 11):
            s = socket.socket()
            try:
                s.bind((f"127.0.0.{a}", port))
            except OSError:
                return False
            finally:
                s.close()
    return True
found = []
for _ in range(200):
    base = random.randrange(10000, 31000, 1000)
    if base not in found and free(base):
        found.append(base)
        if len(found) == 2:
            break
print(*found)
PY
)
if [ -z "${holes_base:-}" ]; then
    echo "bench-cli: no two free blocks of ports" >&2
    exit 1
fi

port=$(free_port)
mkdir -p "$dir/www"
echo hello >"$dir/www/index.html"
{
    nginx_conf_head "$dir"
    echo "worker_processes 1; worker_rlimit_nofile 19000;"
    echo "events { worker_connections 16000; }"
    echo "http { access_log off;"
    echo "  server { listen 127.0.0.1:$port backlog=1024; root $dir/www; }"
    echo "  server { root $dir/www;"
    for a in $(seq 1 10); do
        for p in $(seq "$survey_base" $((survey_base + 799))); do
            echo "    listen 127.0.0.$a:$p backlog=1024;"
        done
    done
    echo "  } }"
} >"$dir/nginx.conf"
start_nginx "$dir"
nginx_pid=$(cat "$dir/nginx.pid")

# Blackholed hosts: 250 listeners on each address, each with a full accept queue.
cat >"$dir/holes.py" <<'PY'
import resource, socket, sys, time
base = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for a in range(1, 11):
    for port in range(base, base + 250):
        listener = socket.socket()
        listener.bind((f"127.0.0.{a}", port))
        listener.listen(0)
        filler = socket.create_connection((f"127.0.0.{a}", port))
        held += [listener, filler]
print("ready", flush=True)
time.sleep(3600)
PY
python3 "$dir/holes.py" "$holes_base" >"$dir/holes.out" &
holes_pid=$!

# 1,000 distinct URLs of the same index page, for both programs.
for i in $(seq 1 1000); do
    echo "127.0.0.1:$port/?n=$i" >>"$dir/hosts.txt"
    echo "url = \"http://127.0.0.1:$port/?n=$i\"" >>"$dir/curl.cfg"
done
host="127.0.0.1:$port"

# The survey: port by port, address by address, so that the closed fifth is spread evenly.
: >"$dir/survey.txt"
: >"$dir/survey-curl.cfg"
: >"$dir/holes.txt"
: >"$dir/holes-curl.cfg"
for p in $(seq 0 999); do
    for a in $(seq 1 10); do
        target="127.0.0.$a:$((survey_base + p))"
        echo "$target" >>"$dir/survey.txt"
        echo "url = \"http://$target/\"" >>"$dir/survey-curl.cfg"
        # The blackholed survey: every fourth host is a blackholed one instead.
        if [ $(((p * 10 + a) % 4)) -eq 0 ]; then
            target="127.0.0.$a:$((holes_base + (p * 10 + a) / 4 % 250))"
        fi
        echo "$target" >>"$dir/holes.txt"
        echo "url = \"http://$target/\"" >>"$dir/holes-curl.cfg"
    done
done
head -1000 "$dir/survey.txt" >"$dir/pairs.txt"
head -1000 "$dir/survey-curl.cfg" >"$dir/pairs-curl.cfg"
live_survey=$(awk -F: -v b="$survey_base" '$2 < b + 800' "$dir/survey.txt" | wc -l)
live_pairs=$(awk -F: -v b="$survey_base" '$2 < b + 800' "$dir/pairs.txt" | wc -l)
live_holes=$(awk -F: -v b="$survey_base" '$2 >= b && $2 < b + 800' "$dir/holes.txt" | wc -l)
blackholed=$(awk -F: -v b="$holes_base" '$2 >= b && $2 < b + 250' "$dir/holes.txt" | wc -l)
for _ in $(seq 100); do
    if grep -q ready "$dir/holes.out"; then break; fi
    sleep 0.1
done

# run OUT COMMAND...: runs the command with its output in OUT and prints "ms threads rss_kb
# cpu_ms": its wall time, the most threads it had alive at once (sampled every 5 ms), its
# peak resident set and the processor time it used (user and system).
run() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
out = open(sys.argv[1], "wb")
start = time.monotonic()
child = subprocess.Popen(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL)
threads = 0
while child.poll() is None:
    try:
        with open(f"/proc/{child.pid}/status") as status:
            for line in status:
                if line.startswith("Threads:"):
                    threads = max(threads, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.005)
elapsed = (time.monotonic() - start) * 1000
# The child is reaped by poll(); its peak RSS and times are among the children's.
import resource
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{elapsed:.1f} {threads} {usage.ru_maxrss} {(usage.ru_utime + usage.ru_stime) * 1000:.1f}")
PY
}

# answered FILE: JSON lines of hostrix-cli with status 200; curl's 200 status lines.
answered_cli() { grep -c '"status":200,' "$1" || true; }
answered_curl() { grep -c '^HTTP/1.1 200 ' "$1" || true; }

echo "load average before the surveys: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs" >&2
results=()
survey_row() {
    # LABEL CLI-RESULT CURL-RESULT CLI-ANSWERED CURL-ANSWERED EXPECTED HOSTS
    # HOSTS: the length of the list, for the processor time per host.
    local label=$1 ours=$2 theirs=$3 hosts=$7
    read -r ms threads rss cpu <<<"$ours"
    read -r cms _ _ _ <<<"$theirs"
    results+=("$(python3 -c "print(f'{\"$label\":<44} hostrix-cli {$ms:9.1f} ms   curl {$cms:9.1f} ms   ratio {$ms / $cms:.2f}   answered {$4}/{$6} (curl {$5})   threads {$threads}   peak RSS {$rss / 1024:.0f} MB   CPU {$cpu * 1000 / $hosts:.1f} us a host')")")
    echo "${results[-1]}" >&2
}

# Three runs of each program back to back (interleaved), so that each run meets the
# connections that the runs before it left in TIME_WAIT.
for r in 1 2 3; do
    ours=$(run "$dir/out-cli" "$cli" -j "$survey_jobs" --json -f "$dir/survey.txt")
    theirs=$(run "$dir/out-curl" curl --parallel --parallel-max "$survey_jobs" -sI \
        -K "$dir/survey-curl.cfg")
    survey_row "10,000 hosts, a fifth closed, -j $survey_jobs, run $r" "$ours" "$theirs" \
        "$(answered_cli "$dir/out-cli")" "$(answered_curl "$dir/out-curl")" "$live_survey" 10000
done
ours=$(run "$dir/out-cli" "$cli" -j "$survey_jobs" --timeout "$survey_timeout" --json \
    -f "$dir/holes.txt")
theirs=$(run "$dir/out-curl" curl --parallel --parallel-max "$survey_jobs" -sI \
    --connect-timeout "$(python3 -c "print($survey_timeout / 1000)")" -K "$dir/holes-curl.cfg")
survey_row "the same, a quarter blackholed, --timeout $survey_timeout" "$ours" "$theirs" \
    "$(answered_cli "$dir/out-cli")" "$(answered_curl "$dir/out-curl")" "$live_holes" 10000
echo "blackholed survey: $blackholed blackholed hosts, ceil($blackholed / $survey_jobs) x" \
    "$survey_timeout ms = $(((blackholed + survey_jobs - 1) / survey_jobs * survey_timeout)) ms" >&2
ours=$(run "$dir/out-cli" "$cli" -j 32 --json -f "$dir/pairs.txt")
theirs=$(run "$dir/out-curl" curl --parallel --parallel-max 32 -sI -K "$dir/pairs-curl.cfg")
survey_row "1,000 distinct host:port pairs, -j 32" "$ours" "$theirs" \
    "$(answered_cli "$dir/out-cli")" "$(answered_curl "$dir/out-curl")" "$live_pairs" 1000

# Milliseconds that the command takes; its output goes to $dir/out.
ms() {
    local start=$EPOCHREALTIME
    "$@" >"$dir/out" 2>/dev/null || true
    local end=$EPOCHREALTIME
    python3 -c "print(f'{($end - $start) * 1000:.3f}')"
}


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
    python3 -c "print(f'{\"$2\":<44} hostrix-cli {$ours:9.2f} ms   curl {$theirs:9.2f} ms   ratio {$ours / $theirs:.2f}')"
}
echo "surveys, one run each (nginx on loopback; load average now $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%s\n' "${results[@]}"
echo "medians of $rounds rounds (one batch and $singles single queries per program a round):"
report batch "1,000 queries, 32 at once"
report close "the same, curl on a new connection each"
report one "one query, process start to exit"

# System calls per surveyed host: strace -c -f over a survey of 2,000 live hosts of the
# survey above, with the same jobs; the total (the workers' start included) over the hosts.
if command -v strace >/dev/null; then
    awk -F: -v b="$survey_base" '$2 < b + 800 && n++ < 2000' "$dir/survey.txt" >"$dir/live.txt"
    strace -c -f -o "$dir/strace.txt" "$cli" -j "$survey_jobs" --json -f "$dir/live.txt" \
        >"$dir/out-cli"
    calls=$(awk '$NF == "total" { print $4 }' "$dir/strace.txt")
    echo "system calls per host (strace -c -f, 2,000 live hosts, -j $survey_jobs):" \
        "$(python3 -c "print(f'{$calls / 2000:.1f}')") ($calls in all," \
        "answered $(answered_cli "$dir/out-cli")/2000)"
    sed -n '3,14p' "$dir/strace.txt"
else
    echo "system calls per host: strace is not installed"
fi
