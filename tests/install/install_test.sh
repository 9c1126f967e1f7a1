#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses the library from there as another
# project would: the public headers compile from there, the private ones are absent, and a
# program built with find_package(Hostrix) and one built with pkg-config each print the
# Server value of a loopback server.
# Usage: install_test.sh BUILD_DIR CMAKE CXX_COMPILER
set -euo pipefail
build=$1
cmake=$2
cxx=$3
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
include=$prefix/include/hostrix

# The headers that only the library's sources include stay out.
for private in tcp/IdFinally.h socket/IdStackWindows.h; do
    [ ! -e "$include/$private" ] || fail "private header $private was installed"
done

# The public headers compile with nothing but the installed include folder, so none of them
# reaches a header that was not installed.
(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort) >"$work/headers"
[ -s "$work/headers" ] || fail "no headers under $include"
sed 's|.*|#include "&"|' "$work/headers" >"$work/all_headers.cpp"
"$cxx" -std=c++20 -fsyntax-only -I"$include" "$work/all_headers.cpp" ||
    fail "the installed headers need a header that was not installed"

python3 "$here/head_server.py" "$work/port" &
server=$!
for _ in $(seq 300); do
    [ -e "$work/port" ] && break
    kill -0 "$server" 2>/dev/null || fail "the loopback server did not start"
    sleep 0.1
done
[ -e "$work/port" ] || fail "the loopback server gave no port within 30 s"
host=127.0.0.1:$(cat "$work/port")
expected=HostrixInstallCheck/1.0

# A CMake project.
"$cmake" -S "$here/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "the consumer project did not configure"; }
grep -q "Found Hostrix 2.2.1\$" "$work/configure.log" ||
    { cat "$work/configure.log"; fail "find_package(Hostrix) did not report version 2.2.1"; }
"$cmake" --build "$work/cmake-consumer" >"$work/build.log" ||
    { cat "$work/build.log"; fail "the consumer project did not build"; }
got=$("$work/cmake-consumer/server-of" "$host")
[ "$got" = "$expected" ] || fail "CMake consumer printed '$got', expected '$expected'"

# A plain compiler command with pkg-config.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name hostrix.pc)")
[ "$(pkg-config --modversion hostrix)" = "2.2.1" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 "$here/consumer/main.cpp" -o "$work/pc-consumer" \
    $(pkg-config --cflags --libs hostrix) || fail "the pkg-config consumer did not build"
got=$("$work/pc-consumer" "$host")
[ "$got" = "$expected" ] || fail "pkg-config consumer printed '$got', expected '$expected'"

echo "installed package: headers, CMake package and pkg-config file work"
