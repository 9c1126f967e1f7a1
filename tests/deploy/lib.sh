# Shared by the job-runner tests: a scratch folder, free loopback ports, an nginx on many
# loopback addresses and ports that logs every request, and the comparison of two surveys.
# Sourced; the caller sets `build` (the build folder, where hostrix-cli is).

work=$(mktemp -d /tmp/hostrix-jobs.XXXXXX)
chmod 755 "$work"
stops=()
cleanup() {
    local pidfile
    for pidfile in "${stops[@]}"; do
        if [ -s "$pidfile" ]; then
            kill "$(cat "$pidfile")" 2>/dev/null || true
        fi
    done
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIP: $*"
    exit 77
}
need() {
    local program
    for program in "$@"; do
        command -v "$program" >/dev/null || skip "$program is not installed (scripts/deps.sh installs it)"
    done
}
build=$(cd "$build" && pwd)
export PATH="$build:$PATH"

# free_ports N [FROM TO]: N distinct ports free on 127.0.0.1, from FROM-TO (default: any).
free_ports() {
    python3 - "$@" <<'PY'
import random, socket, sys
count = int(sys.argv[1])
low, high = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (0, 0)
ports = []
while len(ports) < count:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randint(low, high) if high else 0))
        port = s.getsockname()[1]
        if port not in ports:
            ports.append(port)
    except OSError:
        pass
    finally:
        s.close()
print(" ".join(map(str, ports)))
PY
}

# start_nginx ADDRESSES PORTS: nginx on 127.0.0.1..127.0.0.ADDRESSES, PORTS ports each;
# writes the host list to $work/hosts.txt (one "127.0.0.A:PORT" a line) and logs each
# request as "ADDRESS:PORT" in $work/access.log.
start_nginx() {
    local addresses=$1 count=$2 a port
    local ports
    ports=$(free_ports "$count")
    mkdir -p "$work/nginx"
    : >"$work/hosts.txt"
    {
        echo "daemon on; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;"
        echo "worker_processes 1; events { worker_connections 4096; }"
        echo "http { log_format hosts '\$server_addr:\$server_port';"
        echo "  access_log $work/access.log hosts;"
        echo "  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;"
        echo "  fastcgi_temp_path $work/nginx/fcgi; uwsgi_temp_path $work/nginx/uwsgi;"
        echo "  scgi_temp_path $work/nginx/scgi;"
        echo "  server {"
        for a in $(seq 1 "$addresses"); do
            for port in $ports; do
                echo "    listen 127.0.0.$a:$port;"
                echo "127.0.0.$a:$port" >>"$work/hosts.txt"
            done
        done
        echo "    location / { return 200 'ok'; } } }"
    } >"$work/nginx/nginx.conf"
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.log" ||
        fail "nginx did not start: $(cat "$work/nginx/start.log")"
    stops+=("$work/nginx/nginx.pid")
}

# same_survey A.jsonl B.jsonl: the same hosts with the same answers (times aside), each once.
same_survey() {
    python3 - "$1" "$2" <<'PY' || fail "the surveys $1 and $2 differ"
import json, sys
def load(path):
    hosts = {}
    for line in open(path, encoding="utf-8"):
        if line.strip():
            row = json.loads(line)
            for key in ("elapsed_ms", "attempts"):
                row.pop(key, None)
            if row["host"] in hosts:
                print(f"{path}: {row['host']} twice", file=sys.stderr)
                sys.exit(1)
            hosts[row["host"]] = row
    return hosts
a, b = load(sys.argv[1]), load(sys.argv[2])
if a != b:
    print(f"{len(a)} and {len(b)} hosts; first difference:",
          next((h for h in sorted(set(a) | set(b)) if a.get(h) != b.get(h)), None), file=sys.stderr)
    sys.exit(1)
PY
}

# same_report A.html B.html: the same figures and the same rows, whatever their order and
# the minute each was made.
same_report() {
    local checker=$src/tests/report/check_report.py
    python3 - "$checker" "$1" "$2" <<'PY' || fail "the reports $1 and $2 differ"
import json, re, subprocess, sys
def load(path):
    page = json.loads(subprocess.run([sys.executable, sys.argv[1], path], check=True,
                                     capture_output=True).stdout)
    if page["errors"]:
        print(path, page["errors"], file=sys.stderr)
        sys.exit(1)
    # The key figures, without the time of making and the query times that differ per run.
    text = re.sub(r"Made by hostrix-cli on [^·\n]*", "", page["text"])
    figures = text[:text.find("Query times")]
    return figures, sorted(map(json.dumps, page["rows"]))
a, b = load(sys.argv[2]), load(sys.argv[3])
if a != b:
    print("figures equal:", a[0] == b[0], "rows:", len(a[1]), len(b[1]), file=sys.stderr)
    sys.exit(1)
PY
}
