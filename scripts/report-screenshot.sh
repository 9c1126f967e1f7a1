#!/usr/bin/env bash
# Makes doc/report.png, the picture of a survey report in the README (not part of the test
# command): starts nginx (plain, and TLS with certificates that end in the past, in 12 days
# and in a year), lighttpd, Python's http.server, an http.server that claims to be nginx, one
# that sends a hostile Server value, and leaves one port closed; surveys them all on
# loopback with hostrix-cli --identify --summary --report, and renders the page with
# Debian's headless Chromium, which it installs when missing.
# The summary appears on standard error.
# Usage: scripts/report-screenshot.sh [OUT.png] (default doc/report.png). Builds hostrix-cli
# in build/ when needed; REPORT_HTML=FILE keeps the page there too.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

out=${1:-doc/report.png}
build=${REPORT_BUILD_DIR:-build}

scripts/deps.sh
if ! command -v chromium >/dev/null; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends chromium
fi
if [ ! -x "$build/hostrix-cli" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTRIX_APP=OFF >/dev/null
fi
cmake --build "$build" --target hostrix-cli >/dev/null
cli=$PWD/$build/hostrix-cli

dir=$(mktemp -d)
chmod 755 "$dir"
pids=()
cleanup() {
    for f in "$dir/nginx.pid" "$dir/lighttpd.pid"; do
        if [ -f "$f" ]; then kill "$(cat "$f")" 2>/dev/null || true; fi
    done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT


mkdir -p "$dir/www"
echo hello >"$dir/www/index.html"

# Self-signed certificates for localhost that ended a day ago, end in 12 days and in a year
# (OpenSSL 3.0 sets the end only as days from now, -1 at the least).
cert() { # name, days
    openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/$1.key" -out "$dir/$1.csr" \
        -subj "/CN=localhost" 2>/dev/null
    openssl x509 -req -in "$dir/$1.csr" -signkey "$dir/$1.key" -out "$dir/$1.crt" \
        -days "$2" 2>/dev/null
}
cert expired -1
cert soon 12
cert later 365

nginx_port=$(free_port)
expired_port=$(free_port)
soon_port=$(free_port)
later_port=$(free_port)
# --identify probes in plain HTTP and refuses https:// hosts, so the TLS servers are reached
# through plain ports that redirect to them (followed with --follow-https).
to_expired=$(free_port)
to_soon=$(free_port)
to_later=$(free_port)
cat >"$dir/nginx.conf" <<CONF
$(nginx_conf_head "$dir")
events {}
http { access_log off;
  server { listen 127.0.0.1:$nginx_port; root $dir/www; }
  server { listen 127.0.0.1:$to_expired; return 301 https://localhost:$expired_port/; }
  server { listen 127.0.0.1:$to_soon; return 301 https://localhost:$soon_port/; }
  server { listen 127.0.0.1:$to_later; return 301 https://localhost:$later_port/; }
  server { listen 127.0.0.1:$expired_port ssl; root $dir/www;
    ssl_certificate $dir/expired.crt; ssl_certificate_key $dir/expired.key; }
  server { listen 127.0.0.1:$soon_port ssl; root $dir/www;
    ssl_certificate $dir/soon.crt; ssl_certificate_key $dir/soon.key; }
  server { listen 127.0.0.1:$later_port ssl; root $dir/www;
    ssl_certificate $dir/later.crt; ssl_certificate_key $dir/later.key; } }
CONF
start_nginx "$dir" 2>/dev/null

lighttpd_port=$(free_port)
cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$dir/www"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.pid-file = "$dir/lighttpd.pid"
server.errorlog = "$dir/lighttpd.err"
index-file.names = ( "index.html" )
CONF
lighttpd -f "$dir/lighttpd.conf"

python_port=$(free_port)
python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$dir/www" >/dev/null 2>&1 &
pids+=($!)

# http.server under a Server value of choice.
cat >"$dir/claims.py" <<'PY'
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def version_string(self):
        return sys.argv[2]
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])),
    functools.partial(Handler, directory=sys.argv[3])).serve_forever()
PY
forged_port=$(free_port)
python3 "$dir/claims.py" "$forged_port" "nginx/1.22.1" "$dir/www" &
pids+=($!)
hostile_port=$(free_port)
python3 "$dir/claims.py" "$hostile_port" "<script>alert(1)</script>" "$dir/www" &
pids+=($!)
closed_port=$(free_port)

for p in "$nginx_port" "$expired_port" "$soon_port" "$later_port" "$lighttpd_port" \
    "$python_port" "$forged_port" "$hostile_port" "$to_expired" "$to_soon" "$to_later"; do
    wait_for_port "$p"
done

status=0
"$cli" --json --identify --probe-timeout 1000 --follow-https --insecure --summary --report "$dir/report.html" -j 8 \
    "127.0.0.1:$nginx_port" "127.0.0.1:$lighttpd_port" "127.0.0.1:$python_port" \
    "127.0.0.1:$forged_port" "127.0.0.1:$hostile_port" "127.0.0.1:$closed_port" \
    "127.0.0.1:$nginx_port/missing" "127.0.0.1:$lighttpd_port/missing" \
    "127.0.0.1:$to_expired" "127.0.0.1:$to_soon" "127.0.0.1:$to_later" >/dev/null || status=$?
# 1: some query showed the error line (the closed port does).
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    echo "hostrix-cli failed with exit status $status" >&2
    exit 1
fi
if [ -n "${REPORT_HTML:-}" ]; then cp "$dir/report.html" "$REPORT_HTML"; fi

mkdir -p "$(dirname "$out")"
out=$(realpath -m "$out")
rm -f "$out"
sandbox=()
if [ "$(id -u)" -eq 0 ]; then sandbox=(--no-sandbox); fi
chromium --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --window-size=1200,1400 --screenshot="$out" "file://$dir/report.html" 2>"$dir/chromium.log" || true
if [ ! -s "$out" ]; then
    echo "chromium made no screenshot:" >&2
    cat "$dir/chromium.log" >&2
    exit 1
fi
echo "wrote $out ($(stat -c %s "$out") bytes)"
