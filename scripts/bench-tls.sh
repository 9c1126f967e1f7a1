#!/usr/bin/env bash
# GET of a large file over TLS from a loopback nginx: hostrix-get and curl take turns on the
# same URL (one TLS connection each, body dropped); prints the medians and the ratio to curl.
#   scripts/bench-tls.sh [RUNS] [MiB]      (defaults: 7 runs of a 256 MiB file)
# Uses the build in build/ (BUILD_DIR to change it); builds hostrix-get if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in nginx curl openssl python3; do
    command -v "$tool" >/dev/null || { echo "bench-tls: $tool is missing" >&2; exit 1; }
done

runs=${1:-7}
mib=${2:-256}
build=${BUILD_DIR:-build}
cmake --build "$build" --target hostrix-get >/dev/null
get="$build/tests/hostrix-get"

dir=$(mktemp -d)
cleanup() {
    if [ -f "$dir/nginx.pid" ]; then
        kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $key -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 2 \
    -subj /CN=bench-ca >/dev/null 2>&1
openssl req -new $key -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj /CN=localhost >/dev/null 2>&1
echo "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$dir/ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -set_serial 1 \
    -days 2 -extfile "$dir/ext" -out "$dir/server.crt" >/dev/null 2>&1

mkdir -p "$dir/www"
# nginx's workers run as another user.
chmod 755 "$dir" "$dir/www"
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$dir/www/big.bin"
chmod 644 "$dir/www/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/nginx.conf" <<CONF
daemon on; pid $dir/nginx.pid; error_log $dir/err.log;
events {}
http { access_log off;
  server { listen 127.0.0.1:$port ssl; root $dir/www;
    ssl_certificate $dir/server.crt; ssl_certificate_key $dir/server.key; } }
CONF
nginx -c "$dir/nginx.conf" -p "$dir"
url="https://127.0.0.1:$port/big.bin"
bytes=$((mib * 1024 * 1024))

# Seconds that one command took; the command must fetch every byte.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$dir/out" 2>&1 || { echo "failed: $*" >&2; cat "$dir/out" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' 
}

ours=()
theirs=()
for ((i = 0; i < runs; i++)); do
    # The order alternates so that neither side always runs on a warmer machine.
    if ((i % 2 == 0)); then
        ours+=("$(timed "$get" --cacert "$dir/ca.crt" "$url")")
        grep -qx "$bytes" "$dir/out" || { echo "hostrix-get: short body" >&2; exit 1; }
        theirs+=("$(timed curl -sS --http1.1 --cacert "$dir/ca.crt" -o /dev/null "$url")")
    else
        theirs+=("$(timed curl -sS --http1.1 --cacert "$dir/ca.crt" -o /dev/null "$url")")
        ours+=("$(timed "$get" --cacert "$dir/ca.crt" "$url")")
        grep -qx "$bytes" "$dir/out" || { echo "hostrix-get: short body" >&2; exit 1; }
    fi
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
rate() { awk -v m="$mib" -v t="$1" 'BEGIN { print m / t }'; }
printf 'GET of %d MiB over TLS from loopback nginx, %d runs each, medians:\n' "$mib" "$runs"
printf '  hostrix-get  %6.3f s  %8.1f MiB/s\n' "$m_ours" "$(rate "$m_ours")"
printf '  curl         %6.3f s  %8.1f MiB/s\n' "$m_theirs" "$(rate "$m_theirs")"
printf '  rate ratio hostrix/curl: %.3f\n' "$(awk -v a="$m_theirs" -v b="$m_ours" 'BEGIN { print a / b }')"
