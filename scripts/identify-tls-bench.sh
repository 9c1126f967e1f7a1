#!/usr/bin/env bash
# Measures server identification over TLS (not part of the test command):
#  1. accuracy on the TLS recordings (product and stack, every recording and with its product
#     or stack left out), through hostrix-fingerprint evaluate-tls;
#  2. the time to identify one nginx on loopback over plain HTTP and over TLS (h2, a test CA
#     made here), SINGLES runs of each interleaved: medians of the "identity" elapsed_ms and
#     their ratio (goal: TLS <= 4x plain).
# Usage: scripts/identify-tls-bench.sh. Builds what it needs in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

singles=${SINGLES:-21}
build=${IDENTIFY_BUILD_DIR:-build}

scripts/deps.sh
build_identify_tools "$build"
cli=$PWD/$build/hostrix-cli

dir=$(mktemp -d)
chmod 755 "$dir"
cleanup() {
    if [ -f "$dir/nginx.pid" ]; then kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT

echo "== accuracy on the TLS recordings (built-in database)"
"$build/hostrix-fingerprint" evaluate-tls --transcripts tests/identify/transcripts-tls \
    --db data/identify/fingerprints-tls.json | grep -E '^(Products|TLS|threshold|correct|left out:)|wrong|<- named'
python3 - "$build/hostrix-fingerprint" <<'PY'
import subprocess, sys
out = subprocess.run([sys.argv[1], "evaluate-tls", "--transcripts", "tests/identify/transcripts-tls",
                      "--db", "data/identify/fingerprints-tls.json"], capture_output=True, text=True).stdout
products = out.split("TLS stacks")[0].split("left out of the database:")[0]
rows = [line.split() for line in products.splitlines()[2:] if line.strip()]
disguised = [r for r in rows if len(r) > 1 and r[1] in ("removed", "forged")]
right = [r for r in disguised if "<-" not in r]
print(f"disguised endpoints (Server removed or forged): product right for {len(right)} of {len(disguised)}")
PY

cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Hostrix bench CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" \
    2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext.cnf -out server.pem 2>/dev/null
cd - >/dev/null
plain=$(free_port)
tls=$(free_port)
mkdir -p "$dir/www"
echo hello >"$dir/www/index.html"
cat >"$dir/nginx.conf" <<CONF
$(nginx_conf_head "$dir")
worker_processes 1;
events { worker_connections 1024; }
http { access_log off;
  server { listen 127.0.0.1:$plain; root $dir/www; }
  server { listen 127.0.0.1:$tls ssl http2; root $dir/www;
    ssl_certificate $dir/server.pem; ssl_certificate_key $dir/server.key; } }
CONF
start_nginx "$dir"

echo
echo "== nginx on loopback, $singles runs each of hostrix-cli --identify --json, plain and TLS interleaved"
for _ in $(seq "$singles"); do
    echo "plain $("$cli" --identify --json "127.0.0.1:$plain")"
    echo "tls $("$cli" --identify --json --cacert "$dir/ca.pem" "https://127.0.0.1:$tls/")"
done >"$dir/singles"
python3 - "$dir/singles" <<'PY'
import json, statistics, sys
times, names, probes = {}, {}, {}
for line in open(sys.argv[1]):
    mode, text = line.split(" ", 1)
    identity = json.loads(text)["identity"]
    times.setdefault(mode, []).append(identity["elapsed_ms"])
    probes.setdefault(mode, []).append(identity["probes"])
    tls = identity.get("tls")
    names.setdefault(mode, set()).add(identity["product"] + (f' over {tls["stack"]}' if tls else ""))
for mode in ("plain", "tls"):
    t = times[mode]
    print(f"{mode}: {sorted(names[mode])}, identity.elapsed_ms median {statistics.median(t):.1f} "
          f"(min {min(t):.1f}, max {max(t):.1f}), connections (probes) median "
          f"{statistics.median(probes[mode]):g}")
ratio = statistics.median(times["tls"]) / statistics.median(times["plain"])
print(f"TLS / plain: {ratio:.1f}x (goal <= 4x)")
PY
