#!/usr/bin/env bash
# Measures the library against curl on the same work, on loopback servers that this script
# starts (nginx with generated files, and a small chunked-body server), and prints one
# table of medians and ratios. Each round runs both programs back to back, in alternating
# order; every figure is the median over the rounds of the whole process's wall time.
#
#   scripts/bench.sh                      all sections
#   BENCH_ROUNDS=9 scripts/bench.sh       more rounds (default 7)
#   BENCH_SECTIONS="keepalive headers" scripts/bench.sh
#   BENCH_BUILD_DIR=build scripts/bench.sh   use an existing build (default: build-bench,
#                                             a Release build made here)
#   BENCH_CPUS=13,14 BENCH_SERVER_CPUS=0-12 scripts/bench.sh
#                                         pin the measured programs and the servers to
#                                         CPUs of their own (taskset lists; default: none)
#
# Sections are functions named section_NAME below; a new measure is a new section that
# calls `measure` (and, when it needs one, a server started in `start_servers`).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
build=${BENCH_BUILD_DIR:-$root/build-bench}
rounds=${BENCH_ROUNDS:-7}
# Prefixes that pin the measured programs and the servers (empty: not pinned).
pin=()
if [ -n "${BENCH_CPUS:-}" ]; then pin=(taskset -c "$BENCH_CPUS"); fi
pin_server=()
if [ -n "${BENCH_SERVER_CPUS:-}" ]; then pin_server=(taskset -c "$BENCH_SERVER_CPUS"); fi
sections=${BENCH_SECTIONS:-"keepalive bodies headers chunked tls"}

"$root/scripts/deps.sh"
# A build directory given by BENCH_BUILD_DIR is used as it is configured.
if [ -z "${BENCH_BUILD_DIR:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOSTRIX_APP=OFF \
        -DHOSTRIX_TESTS=OFF -DHOSTRIX_BENCH=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build" --target hostrix-bench bare-socket-floor >/dev/null
bench=$build/hostrix-bench
floor=$build/bare-socket-floor

work=$(mktemp -d)
chmod 755 "$work" # nginx workers run as another user
pids=()
cleanup() {
    stop_nginx "$work"
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

start_servers() {
    mkdir -p "$work/www"
    head -c 1024 /dev/zero | tr '\0' 'a' >"$work/www/1k.bin"
    head -c $((64 << 20)) /dev/zero >"$work/www/64m.bin"
    head -c $((256 << 20)) /dev/zero >"$work/www/256m.bin"
    echo ok >"$work/www/h.txt"

    # A CA and a certificate for 127.0.0.1, for the TLS server.
    local key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    openssl req -x509 $key -keyout "$work/ca.key" -out "$work/ca.crt" -days 2 \
        -subj /CN=bench-ca 2>/dev/null
    openssl req -new $key -keyout "$work/tls.key" -out "$work/tls.csr" -subj /CN=localhost \
        2>/dev/null
    echo "subjectAltName=IP:127.0.0.1" >"$work/tls.ext"
    openssl x509 -req -in "$work/tls.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
        -set_serial 1 -days 2 -extfile "$work/tls.ext" -out "$work/tls.crt" 2>/dev/null

    http_port=$(free_port)
    tls_port=$(free_port)
    {
        nginx_conf_head "$work"
        echo "events {}"
        echo "http { access_log off; keepalive_requests 1000000; keepalive_timeout 60s;"
        echo "  server { listen 127.0.0.1:$http_port; root $work/www;"
        echo "    location = /h10.txt { alias $work/www/h.txt;"
        for i in $(seq 10); do echo "      add_header X-Field-$i value-$i;"; done
        echo "    }"
        echo "    location = /h10000.txt { alias $work/www/h.txt;"
        for i in $(seq 10000); do echo "      add_header X-Field-$i value-$i;"; done
        echo "    } }"
        echo "  server { listen 127.0.0.1:$tls_port ssl; root $work/www;"
        echo "    ssl_certificate $work/tls.crt; ssl_certificate_key $work/tls.key; } }"
    } >"$work/nginx.conf"
    "${pin_server[@]}" nginx -c "$work/nginx.conf" -p "$work" 2>"$work/nginx.out"
    wait_for_pidfile "$work/nginx.pid" || exit 1
    wait_for_port "$http_port" || exit 1
    wait_for_port "$tls_port" || exit 1
    base=http://127.0.0.1:$http_port
    tls_base=https://127.0.0.1:$tls_port

    # A body of 64 MiB in chunks of 1 KiB (RFC 2616 section 3.6.1), sent from memory.
    chunk_port=$(free_port)
    cat >"$work/chunked.py" <<'PY'
import socket, sys
port, size = int(sys.argv[1]), int(sys.argv[2])
chunk = b"400\r\n" + b"c" * 1024 + b"\r\n"
reply = (b"HTTP/1.1 200 OK\r\nServer: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
         + chunk * (size // 1024) + b"0\r\n\r\n")
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
while True:
    peer, _ = listener.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        part = peer.recv(65536)
        if not part:
            break
        head += part
    if head:
        peer.sendall(reply)
    peer.close()
PY
    "${pin_server[@]}" python3 "$work/chunked.py" "$chunk_port" $((64 << 20)) &
    pids+=($!)
    wait_for_port "$chunk_port" || exit 1
    chunked_url=http://127.0.0.1:$chunk_port/
}

# Wall time of one command in microseconds; its standard output goes to $work/last.out.
run_timed() {
    local start end
    start=${EPOCHREALTIME/./}
    if ! "${pin[@]}" "$@" >"$work/last.out" 2>"$work/last.err"; then
        echo "bench: failed: $*" >&2
        cat "$work/last.err" >&2
        tail -3 "$work/err.log" >&2 2>/dev/null || true
        exit 1
    fi
    end=${EPOCHREALTIME/./}
    echo $((end - start))
}

# Checks a line of hostrix-bench: "key=value" must hold.
expect() {
    if ! grep -q "\b$1\b" "$work/last.out"; then
        echo "bench: expected $1, got: $(cat "$work/last.out")" >&2
        exit 1
    fi
}

rows=()

# measure LABEL KIND AMOUNT CHECKS -- HOSTRIX COMMAND -- CURL COMMAND [-- FLOOR COMMAND]
#   KIND rate: AMOUNT requests, shown as req/s; mbps: AMOUNT bytes, shown as MB/s;
#   ms: AMOUNT requests, shown as ms per request. CHECKS are key=value pairs that every
#   hostrix-bench line (and the floor's, which prints the same line) must show (for example
#   connects=1). The floor is the same work done by bare-socket-floor, a client of bare
#   sockets without any HTTP library. Each round runs the programs back to back, starting
#   with a different one each round. The ratios are Hostrix's median time over curl's and
#   over the floor's: lower is better.
measure() {
    local label=$1 kind=$2 amount=$3
    shift 3
    local checks=()
    while [ "$1" != "--" ]; do checks+=("$1"); shift; done
    shift
    local ours=()
    while [ "$1" != "--" ]; do ours+=("$1"); shift; done
    shift
    local theirs=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do theirs+=("$1"); shift; done
    local floor=()
    if [ $# -gt 0 ]; then shift; floor=("$@"); fi
    : >"$work/t_ours"; : >"$work/t_theirs"; : >"$work/t_floor"; : >"$work/rss"
    local programs=(ours theirs)
    if [ ${#floor[@]} -gt 0 ]; then programs+=(floor); fi
    local count=${#programs[@]}
    for r in $(seq "$rounds"); do
        for i in $(seq 0 $((count - 1))); do
            local which=${programs[$(((r + i) % count))]}
            case $which in
            ours)
                run_timed "${ours[@]}" >>"$work/t_ours"
                for c in "${checks[@]}"; do expect "$c"; done
                sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' "$work/last.out" >>"$work/rss"
                ;;
            theirs) run_timed "${theirs[@]}" >>"$work/t_theirs" ;;
            floor)
                run_timed "${floor[@]}" >>"$work/t_floor"
                for c in "${checks[@]}"; do expect "$c"; done
                ;;
            esac
        done
    done
    local t_ours t_theirs t_floor=0 rss
    t_ours=$(median <"$work/t_ours")
    t_theirs=$(median <"$work/t_theirs")
    if [ ${#floor[@]} -gt 0 ]; then t_floor=$(median <"$work/t_floor"); fi
    rss=$(median <"$work/rss")
    # The spread: the lowest and highest of the rounds' own ratios (each round runs the
    # programs back to back, so its ratio compares like with like).
    local spread
    spread=$(paste "$work/t_ours" "$work/t_theirs" "$work/t_floor" | awk -v has_floor=${#floor[@]} '
        { c = $1 / $2; if (NR == 1 || c < cl) cl = c; if (NR == 1 || c > ch) ch = c;
          if (has_floor > 0) { f = $1 / $3; if (NR == 1 || f < fl) fl = f; if (NR == 1 || f > fh) fh = f } }
        END { if (has_floor > 0) printf "%.2f–%.2f; %.2f–%.2f", cl, ch, fl, fh;
              else printf "%.2f–%.2f; –", cl, ch }')
    rows+=("$(awk -v l="$label" -v k="$kind" -v a="$amount" -v o="$t_ours" -v t="$t_theirs" \
        -v f="$t_floor" -v rss="$rss" -v show_rss="${show_rss:-}" -v spread="$spread" 'function fig(us) {
            if (k == "rate") return sprintf("%.0f req/s", a / (us / 1e6));
            if (k == "mbps") return sprintf("%.0f MB/s", a / us);
            return sprintf("%.2f ms", us / 1000 / a);
        }
        BEGIN {
            ours = fig(o);
            if (show_rss != "") ours = ours sprintf(", peak RSS %.0f MB", rss / 1024);
            floor = f > 0 ? fig(f) : "–";
            to_floor = f > 0 ? sprintf("%.2f", o / f) : "–";
            printf "| %s | %s | %s | %s | %.2f | %s | %s |", l, ours, fig(t), floor, o / t, to_floor, spread;
        }')")
    echo "${rows[-1]}" >&2
}

section_keepalive() {
    measure "2,000 HEAD requests, one connection" rate 2000 replies=2000 connects=1 -- \
        "$bench" head "$base/1k.bin" 2000 -- \
        curl -s -I "$base/1k.bin?[1-2000]" -- \
        "$floor" head "$base/1k.bin" 2000
    measure "2,000 GET of a 1 KiB file, one connection" rate 2000 replies=2000 connects=1 \
        bytes=2048000 -- \
        "$bench" get "$base/1k.bin" 2000 -- \
        curl -s "$base/1k.bin?[1-2000]" -- \
        "$floor" get "$base/1k.bin" 2000
}

section_bodies() {
    local size
    for size in 64 256; do
        measure "GET $size MiB into a discarding stream" mbps $((size << 20)) \
            bytes=$((size << 20)) -- \
            "$bench" body "$base/${size}m.bin" discard -- \
            curl -s -o /dev/null "$base/${size}m.bin" -- \
            "$floor" body "$base/${size}m.bin" discard
        show_rss=1 measure "GET $size MiB into the memory stream" mbps $((size << 20)) \
            bytes=$((size << 20)) -- \
            "$bench" body "$base/${size}m.bin" memory -- \
            curl -s -o /dev/null "$base/${size}m.bin" -- \
            "$floor" body "$base/${size}m.bin" memory
    done
}

section_headers() {
    measure "reply with 10 header lines (2,000 GET, one connection)" ms 2000 connects=1 -- \
        "$bench" get "$base/h10.txt" 2000 -- \
        curl -s "$base/h10.txt?[1-2000]" -- \
        "$floor" get "$base/h10.txt" 2000
    measure "reply with 10,000 header lines (50 GET, one connection)" ms 50 connects=1 -- \
        "$bench" get "$base/h10000.txt" 50 -- \
        curl -s "$base/h10000.txt?[1-50]" -- \
        "$floor" get "$base/h10000.txt" 50
}

section_chunked() {
    measure "GET 64 MiB in 1 KiB chunks into a discarding stream" mbps $((64 << 20)) \
        bytes=$((64 << 20)) -- \
        "$bench" body "$chunked_url" discard -- \
        curl -s -o /dev/null "$chunked_url" -- \
        "$floor" body "$chunked_url" discard
}

section_tls() {
    # One TLS connection each, verified against the bench's own CA.
    measure "GET 256 MiB over TLS into a discarding stream" mbps $((256 << 20)) \
        bytes=$((256 << 20)) connects=1 -- \
        env HOSTRIX_BENCH_CAFILE="$work/ca.crt" "$bench" body "$tls_base/256m.bin" discard -- \
        curl -s --cacert "$work/ca.crt" -o /dev/null "$tls_base/256m.bin"
}

start_servers
echo "bench: $rounds rounds per measure; $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for section in $sections; do
    "section_$section"
done

echo
echo "| Measure | Hostrix | curl | bare sockets | ratio to curl | ratio to the floor | rounds' ratios, lowest–highest (to curl; to the floor) |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
