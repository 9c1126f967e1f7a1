#!/usr/bin/env bash
# Installs the Debian packages that building and testing Hostrix need, if any is missing;
# given package names, those instead (for scripts that need more). The servers among them
# are only started by the tests, on loopback ports of their own.
#
#   scripts/deps.sh [PACKAGE...]
#
# It never removes a package: the install is simulated first, and when apt would remove
# anything the script stops, naming each package it would have removed and the package
# asked for here that made apt want it (the install itself runs with --no-remove too).
# While another apt or dpkg holds the package manager's locks it waits, up to
# HOSTRIX_APT_LOCK_TIMEOUT seconds (600), looking again every HOSTRIX_APT_LOCK_POLL
# seconds (5).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config netbase
    libssl-dev openssl ca-certificates zlib1g-dev
    libgtest-dev libgmock-dev
    qt6-base-dev libgl-dev
    xvfb xauth
    libcli11-dev nlohmann-json3-dev curl
    doxygen
    nginx libnginx-mod-http-headers-more-filter apache2 lighttpd lighttpd-mod-openssl tinyproxy dante-server microsocks python3
    gunicorn
    libnghttp2-dev
    dpkg-dev file strace util-linux iproute2
    clang-14 libclang-rt-14-dev
    ccache lld
    slurm-wlm munge
)
if [ $# -gt 0 ]; then
    packages=("$@")
fi

lock_timeout=${HOSTRIX_APT_LOCK_TIMEOUT:-600}
lock_poll=${HOSTRIX_APT_LOCK_POLL:-5}
# Keeps the packaged servers from starting as system services (several would compete for
# port 80); the tests start their own instances.
policy=${HOSTRIX_POLICY_RC_D:-/usr/sbin/policy-rc.d}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Missing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# apt-get update, waiting while another process holds the lock of the package lists (apt's
# DPkg::Lock::Timeout covers only dpkg's locks).
waited=0
until $sudo apt-get update -qq 2>"$scratch/update.err"; do
    if ! grep -q "Could not get lock" "$scratch/update.err"; then
        cat "$scratch/update.err" >&2
        exit 1
    fi
    if [ "$(awk -v w="$waited" -v t="$lock_timeout" 'BEGIN { print (w >= t) }')" = 1 ]; then
        cat "$scratch/update.err" >&2
        echo "deps.sh: the package lists stayed locked for ${lock_timeout} s; try again later" >&2
        exit 1
    fi
    if [ "$waited" = 0 ]; then
        echo "Waiting for another package manager to release its lock..." >&2
    fi
    sleep "$lock_poll"
    waited=$(awk -v w="$waited" -v p="$lock_poll" 'BEGIN { print w + p }')
done

install_options=(-y -qq --no-install-recommends)

# The packages that simulating `apt-get install ARGS...` would remove, one "Remv" line each.
removals() {
    local output
    if ! output=$(apt-get -s install "${install_options[@]}" "$@" 2>&1); then
        printf '%s\n' "$output" >&2
        return 1
    fi
    printf '%s\n' "$output" | grep '^Remv ' || true
}

if ! removed=$(removals "${missing[@]}"); then
    echo "deps.sh: apt cannot install these packages (see above); nothing was changed" >&2
    exit 1
fi
if [ -n "$removed" ]; then
    {
        echo "deps.sh: refusing to install: apt would remove packages of this machine:"
        printf '%s\n' "$removed" | sed 's/^/    /'
        # Which of the packages asked for makes apt want each removal.
        for p in "${missing[@]}"; do
            own=$(removals "$p" 2>/dev/null) || continue
            if [ -n "$own" ]; then
                printf '%s\n' "$own" | awk -v p="$p" '{ print "    " $2 " would be removed to install " p }'
            fi
        done
        echo "Install the packages above by hand once you have decided what may go."
    } >&2
    exit 1
fi

made_policy=""
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
    made_policy=yes
fi
echo "Installing: ${missing[*]}"
status=0
DEBIAN_FRONTEND=noninteractive $sudo apt-get install "${install_options[@]}" --no-remove \
    -o DPkg::Lock::Timeout="$lock_timeout" "${missing[@]}" || status=$?
if [ -n "$made_policy" ]; then
    $sudo rm -f "$policy"
fi
exit "$status"
