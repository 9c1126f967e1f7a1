#!/usr/bin/env bash
# Installs the Debian packages that building and testing Hostrix need, if any is missing.
# The servers among them are only started by the tests, on loopback ports of their own.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config netbase
    libgtest-dev libgmock-dev
    qt6-base-dev libgl-dev
    xvfb xauth
    nginx lighttpd tinyproxy dante-server microsocks python3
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
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
