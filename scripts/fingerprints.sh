#!/usr/bin/env bash
# Records the probe replies of real server products and rebuilds the fingerprint database.
#
#   scripts/fingerprints.sh [--no-install] [--variants LIST] [PRODUCT...]
#
# Installs the products' Debian packages, then for each product (all of them by default)
# and each variant it supports (scripts/fingerprint-servers.sh): starts it on a free
# loopback port, records every probe's reply into
# tests/identify/transcripts/<product>/<variant>/ with a meta.json, and stops it. At the end
# it builds data/identify/fingerprints.json from all recorded transcripts and prints the
# evaluation over them. LIST is comma-separated (default,removed,forged,custom-errors).
# HOSTRIX_FINGERPRINT names the recorder; by default build/hostrix-fingerprint, built when
# missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/fingerprint-servers.sh
source "$root/scripts/fingerprint-servers.sh"

install=yes
only_variants=""
products=()
while [ $# -gt 0 ]; do
    case "$1" in
    --no-install) install="" ;;
    --variants) only_variants=",$2,"; shift ;;
    -h | --help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) products+=("$1") ;;
    esac
    shift
done
[ ${#products[@]} -eq 0 ] && products=("${FP_PRODUCTS[@]}")
for p in "${products[@]}"; do
    if ! declare -F "fp_start_$p" >/dev/null; then
        echo "unknown product: $p (known: ${FP_PRODUCTS[*]})" >&2
        exit 2
    fi
done

[ -n "$install" ] && fp_install_packages

tool=${HOSTRIX_FINGERPRINT:-$root/build/hostrix-fingerprint}
if [ ! -x "$tool" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DHOSTRIX_APP=OFF -DHOSTRIX_TESTS=OFF
    cmake --build "$root/build" --target hostrix-fingerprint -j 2
fi
if [ ! -x "$tool" ]; then
    tool=$(find "$root/build" -name hostrix-fingerprint -type f -perm -u+x | head -n 1)
fi

transcripts=$root/tests/identify/transcripts
work=$(mktemp -d /tmp/hostrix-fingerprints.XXXXXX)
chmod 755 "$work"
current=""
cleanup() {
    if [ -n "$current" ]; then
        fp_stop "${current%%:*}" "${current#*:}"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

write_meta() {
    local out=$1 product=$2 variant=$3 server=$4
    "$FP_PYTHON" - "$out/meta.json" "$product" "$(fp_version "$product")" "$variant" "$server" \
        "$(fp_backend_product "$product")" <<'EOF'
import json, sys
path, product, version, variant, server, backend = sys.argv[1:]
meta = {"product": product, "version": version, "variant": variant, "server": server or None}
if backend:
    meta["backend"] = backend
with open(path, "w") as f:
    json.dump(meta, f, indent=2)
    f.write("\n")
EOF
}

failed=()
recorded=0
for product in "${products[@]}"; do
    for variant in $(fp_variants "$product"); do
        if [ -n "$only_variants" ] && [[ "$only_variants" != *",$variant,"* ]]; then
            continue
        fi
        started=""
        for attempt in 1 2; do
            dir="$work/$product-$variant-$attempt"
            port=$(fp_free_port)
            current="$product:$dir"
            if fp_start "$product" "$variant" "$port" "$dir"; then
                started=yes
                break
            fi
            echo "$product/$variant did not start on port $port (attempt $attempt)" >&2
            find "$dir" -name "*.log" -exec tail -n 5 {} + >&2 2>/dev/null || true
            fp_stop "$product" "$dir"
            current=""
        done
        if [ -z "$started" ]; then
            failed+=("$product/$variant")
            continue
        fi
        out="$transcripts/$product/$variant"
        rm -rf "$out"
        mkdir -p "$out"
        echo "== $product/$variant on 127.0.0.1:$port"
        if "$tool" record --host 127.0.0.1 --port "$port" --out "$out"; then
            write_meta "$out" "$product" "$variant" "$(fp_server_value "$product" "$variant")"
            recorded=$((recorded + 1))
        else
            failed+=("$product/$variant")
        fi
        fp_stop "$product" "$dir"
        current=""
        rm -rf "$dir"
    done
done

echo "recorded $recorded configurations"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
fi

"$tool" build --transcripts "$transcripts" --out "$root/data/identify/fingerprints.json"
"$tool" evaluate --transcripts "$transcripts"
[ ${#failed[@]} -eq 0 ]
