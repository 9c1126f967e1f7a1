#!/usr/bin/env bash
# Records the probe replies of real server products and rebuilds the fingerprint database.
#
#   scripts/fingerprints.sh [--no-install] [--no-build] [--variants LIST] [--list] [PRODUCT...]
#
# Installs the products' packages, then for each product (all of them by default) and each
# variant it supports: starts it on a free loopback port (a front first gets its origin on
# another free port), records every probe's reply with `hostrix-fingerprint record` into
# tests/identify/transcripts/<product>/<variant>/ together with meta.json, and stops it.
# At the end it builds data/identify/fingerprints.json from all recordings and prints the
# evaluation over them (--no-build skips that). LIST is comma-separated and matches the
# variant with or without its "@origin" part (default,removed,proxy@neutral,...). --list
# prints every recording the products make.
# HOSTRIX_FINGERPRINT names the recorder; by default build/hostrix-fingerprint, built when
# missing. Node packages are installed into HOSTRIX_FP_CACHE (default
# ~/.cache/hostrix-fingerprint), never into the repository.
#
# One file per product in scripts/fingerprint-products/ holds all its facts:
#   FP_PACKAGES[p]          Debian packages it needs (the first one's version is recorded
#                           unless FP_VERSION_OF[p] names another, or fp_version_<p> exists)
#   FP_NPM[p]               npm packages it needs, installed into the cache
#   FP_VARIANTS[p]          its variants (see below); the first is its default
#   FP_FRONT[p]=yes         a cache or proxy: every variant stands before an origin, the
#                           plain folder names before python_http_server
#   FP_ORIGIN_VARIANTS[p]   variants recorded before each origin of FP_ORIGINS as
#                           <variant>@<origin>
#   FP_FORGED[p]            the forged Server value (default FP_FORGED_OTHER)
#   FP_WAIT[p]              seconds its start may take (default 60)
#   FP_FAMILY[p]            the family of products sharing its HTTP code (go-net-http,
#                           node-http, python-basehttp), if any
#   FP_CONFIG[p:variant]    what a configuration variant changes (into meta.json)
#   fp_start_<p> VARIANT PORT DIR FORGED ORIGIN_PORT
#                           starts it (through fp_spawn) serving DIR/www; ORIGIN_PORT is
#                           empty unless it stands before an origin
# Variants: default (stock configuration: only listen address, port, pid and log paths and
# a document root differ), removed (no Server header), forged (Server set to another
# product's value), custom-errors (a custom page for 404), proxy (a web server as reverse
# proxy), and real configurations named for what they change. A product lists only what it
# can produce by its own means.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"

FP_PYTHON=$LIB_PYTHON
FP_APPS=$root/scripts/fingerprint-apps
FP_CACHE=${HOSTRIX_FP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hostrix-fingerprint}
FP_FORGED_OTHER="Apache/2.4.41 (Ubuntu)"
# The origins every front is recorded before; "neutral" sends no Server and no Date.
FP_ORIGINS=(python_http_server neutral gunicorn node)
FP_DEFAULT_ORIGIN=python_http_server
# Needed by the script itself.
FP_BASE_PACKAGES=(curl python3)

declare -A FP_PACKAGES FP_NPM FP_VARIANTS FP_FRONT FP_ORIGIN_VARIANTS FP_FORGED FP_WAIT \
    FP_CONFIG FP_VERSION_OF FP_FAMILY
FP_PRODUCTS=()
for f in "$root"/scripts/fingerprint-products/*.sh; do
    FP_PRODUCTS+=("$(basename "$f" .sh)")
    # shellcheck source=/dev/null
    source "$f"
done

fp_spawn() {
    local dir=$1 log=$2
    shift 2
    spawn "$dir/pids" "$log" "$@"
}

# The origin that names nothing (no Server, no Date); not a product of its own.
fp_start_neutral() { fp_spawn "$3" "$3/out.log" "$FP_PYTHON" "$FP_APPS/neutral_origin.py" "$2"; }
fp_version_neutral() { echo ""; }

fp_docroot() {
    local www=$1/www
    mkdir -p "$www"
    chmod 755 "$1" "$www"
    printf '<!DOCTYPE html>\n<html><head><title>hello</title></head><body><p>hello</p></body></html>\n' >"$www/index.html"
    printf '<!DOCTYPE html>\n<html><head><title>Not here</title></head><body><p>Nothing lives at this address.</p></body></html>\n' >"$www/404.html"
    chmod 644 "$www"/*.html
}

fp_version() {
    local p=$1 pkg
    if declare -F "fp_version_$p" >/dev/null; then
        "fp_version_$p"
        return
    fi
    pkg=${FP_VERSION_OF[$p]:-${FP_PACKAGES[$p]%% *}}
    dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null || true
}

# The version of an npm package in the cache.
fp_npm_version() {
    node -p "require(process.argv[1]).version" "$FP_CACHE/node/node_modules/$1/package.json" \
        2>/dev/null || true
}

fp_server_value() {
    case "$2" in
    forged*) echo "${FP_FORGED[$1]:-$FP_FORGED_OTHER}" ;;
    *) echo "" ;;
    esac
}

# Every recording of a product, one a line: FOLDER VARIANT ORIGIN (origin "-" for none).
fp_recordings() {
    local p=$1 v o
    for v in ${FP_VARIANTS[$p]}; do
        if [ -n "${FP_FRONT[$p]:-}" ]; then
            echo "$v $v $FP_DEFAULT_ORIGIN"
        else
            echo "$v $v -"
        fi
    done
    for v in ${FP_ORIGIN_VARIANTS[$p]:-}; do
        for o in "${FP_ORIGINS[@]}"; do
            if [ -n "${FP_FRONT[$p]:-}" ] && [ "$o" = "$FP_DEFAULT_ORIGIN" ]; then
                continue
            fi
            echo "$v@$o $v $o"
        done
    done
}

fp_install() {
    local wanted=("${FP_BASE_PACKAGES[@]}") missing=() npm=() p pkg
    for p in "${products[@]}"; do
        # shellcheck disable=SC2206
        wanted+=(${FP_PACKAGES[$p]:-})
        # shellcheck disable=SC2206
        npm+=(${FP_NPM[$p]:-})
        if [ -n "${FP_FRONT[$p]:-}${FP_ORIGIN_VARIANTS[$p]:-}" ]; then
            for pkg in "${FP_ORIGINS[@]}"; do
                # shellcheck disable=SC2206
                wanted+=(${FP_PACKAGES[$pkg]:-})
            done
        fi
    done
    # Debian's nodejs comes without npm; a Node from elsewhere may bring its own.
    if [ ${#npm[@]} -gt 0 ] && ! command -v npm >/dev/null; then
        wanted+=(npm)
    fi
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        # Refuse anything that would remove a package.
        if $sudo apt-get -s install --no-install-recommends "${missing[@]}" | grep -q '^Remv'; then
            echo "installing ${missing[*]} would remove packages; install them by hand" >&2
            return 1
        fi
        local policy=/usr/sbin/policy-rc.d made_policy="" status=0
        if [ ! -e "$policy" ]; then
            # The packages must not start their system services.
            printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
            $sudo chmod +x "$policy"
            made_policy=yes
        fi
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends "${missing[@]}" || status=$?
        [ -n "$made_policy" ] && $sudo rm -f "$policy"
        [ "$status" -eq 0 ] || return "$status"
    fi
    if [ ${#npm[@]} -gt 0 ]; then
        mkdir -p "$FP_CACHE/node"
        local need=()
        for pkg in "${npm[@]}"; do
            [ -f "$FP_CACHE/node/node_modules/$pkg/package.json" ] || need+=("$pkg")
        done
        if [ ${#need[@]} -gt 0 ]; then
            echo "Installing from npm into $FP_CACHE/node: ${need[*]}"
            (cd "$FP_CACHE/node" && npm install --no-audit --no-fund --prefix . "${need[@]}")
        fi
    fi
}

# Starts PRODUCT's VARIANT on PORT serving DIR/www (before ORIGIN when not "-") and waits
# until it answers.
fp_start() {
    local product=$1 variant=$2 port=$3 dir=$4 origin=$5 origin_port=""
    mkdir -p "$dir"
    rm -f "$dir/pids"
    fp_docroot "$dir"
    if [ "$origin" != - ]; then
        origin_port=$(free_port)
        while [ "$origin_port" = "$port" ]; do origin_port=$(free_port); done
        mkdir -p "$dir/origin"
        fp_docroot "$dir/origin"
        "fp_start_$origin" default "$origin_port" "$dir/origin" "" "" || return 1
        wait_for_http "$origin_port" 30 "$dir/origin/pids" || return 1
    fi
    "fp_start_$product" "$variant" "$port" "$dir" "$(fp_server_value "$product" "$variant")" \
        "$origin_port" || return 1
    wait_for_http "$port" "${FP_WAIT_OVERRIDE:-${FP_WAIT[$product]:-60}}" "$dir/pids"
}

fp_stop() {
    stop_spawned "$1/pids"
    stop_spawned "$1/origin/pids"
}

install=yes
build=yes
list=""
only_variants=""
products=()
while [ $# -gt 0 ]; do
    case "$1" in
    --no-install) install="" ;;
    --no-build) build="" ;;
    --list) list=yes ;;
    --variants) only_variants=",$2,"; shift ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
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
    if [ -z "${FP_VARIANTS[$p]:-}" ] || [ -z "${FP_PACKAGES[$p]:-}" ]; then
        echo "scripts/fingerprint-products/$p.sh names no variants or no packages" >&2
        exit 2
    fi
done

if [ -n "$list" ]; then
    for p in "${products[@]}"; do fp_recordings "$p" | sed "s|^|$p |"; done
    exit 0
fi

[ -n "$install" ] && fp_install

tool=${HOSTRIX_FINGERPRINT:-$root/build/hostrix-fingerprint}
if [ ! -x "$tool" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DHOSTRIX_APP=OFF -DHOSTRIX_TESTS=OFF
    cmake --build "$root/build" --target hostrix-fingerprint -j 2
fi

transcripts=$root/tests/identify/transcripts
work=$(mktemp -d /tmp/hostrix-fingerprints.XXXXXX)
chmod 755 "$work"
current=""
cleanup() {
    if [ -n "$current" ]; then fp_stop "$current"; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=()
recorded=0
for product in "${products[@]}"; do
    while read -r -u 3 folder variant origin; do
        if [ -n "$only_variants" ] && [[ "$only_variants" != *",$folder,"* ]] &&
            [[ "$only_variants" != *",$variant,"* ]]; then
            continue
        fi
        started=""
        for attempt in 1 2; do
            dir="$work/$product-${folder//@/-}-$attempt"
            port=$(free_port)
            current=$dir
            if fp_start "$product" "$variant" "$port" "$dir" "$origin"; then
                started=yes
                break
            fi
            echo "$product/$folder did not start on port $port (attempt $attempt)" >&2
            find "$dir" -name "*.log" -exec tail -n 5 {} + >&2 2>/dev/null || true
            fp_stop "$dir"
            current=""
        done
        if [ -z "$started" ]; then
            failed+=("$product/$folder")
            continue
        fi
        out="$transcripts/$product/$folder"
        rm -rf "$out"
        mkdir -p "$out"
        echo "== $product/$folder on 127.0.0.1:$port"
        facts=(--product "$product" --version "$(fp_version "$product")" --variant "$folder")
        server=$(fp_server_value "$product" "$variant")
        [ -n "$server" ] && facts+=(--server "$server")
        if [ "$origin" != - ]; then
            facts+=(--role front --origin "$origin" --origin-version "$(fp_version "$origin")")
        fi
        [ -n "${FP_FAMILY[$product]:-}" ] && facts+=(--family "${FP_FAMILY[$product]}")
        config=${FP_CONFIG[$product:$variant]:-}
        [ -n "$config" ] && facts+=(--config "$config")
        if "$tool" record --host 127.0.0.1 --port "$port" --out "$out" "${facts[@]}"; then
            recorded=$((recorded + 1))
        else
            failed+=("$product/$folder")
        fi
        fp_stop "$dir"
        current=""
        rm -rf "$dir"
    done 3< <(fp_recordings "$product")
done

echo "recorded $recorded configurations"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
fi

if [ -n "$build" ]; then
    "$tool" build --transcripts "$transcripts" --out "$root/data/identify/fingerprints.json"
    "$tool" evaluate --transcripts "$transcripts"
fi
[ ${#failed[@]} -eq 0 ]
