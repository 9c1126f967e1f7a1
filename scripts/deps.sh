#!/usr/bin/env bash
# Installs the Debian packages that building and testing Hostrix need, if any is missing.
# The servers among them are only started by the tests, on loopback ports of their own.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config netbase
    libssl-dev openssl ca-certificates zlib1g-dev
    libgtest-dev libgmock-dev
    qt6-base-dev libgl-dev
    xvfb xauth
    libcli11-dev nlohmann-json3-dev curl
    doxygen
    nginx libnginx-mod-http-headers-more-filter apache2 lighttpd tinyproxy dante-server microsocks python3
    dpkg-dev file
    clang-14 libclang-rt-14-dev
    ccache lld
    slurm-wlm munge
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    # Keep the packaged servers from starting as system services (several would compete
    # for port 80); the tests start their own instances.
    policy=/usr/sbin/policy-rc.d
    made_policy=""
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod +x "$policy"
        made_policy=yes
    fi
    status=0
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" || status=$?
    if [ -n "$made_policy" ]; then
        $sudo rm -f "$policy"
    fi
    exit "$status"
fi
