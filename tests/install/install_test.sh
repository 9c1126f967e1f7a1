#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses the library from there as another
# project would: the public headers compile as <hostrix/...> with only the prefix's include
# folder on the path, the private ones are absent, a program built with find_package(Hostrix)
# and one built with pkg-config each print the Server value of a loopback server, and the
# examples of examples/ build against the package (one of them runs); a program of the
# identification library builds and probes the server too.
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
include=$prefix/include

# The headers that only the library's sources include stay out, and so do the programs' own.
for private in core/IdFinally.h socket/IdStackWindows.h query/ServerQuery.h http/ServerQuery.h; do
    [ ! -e "$include/hostrix/$private" ] || fail "private header $private was installed"
done

# The public headers compile as <hostrix/...> with nothing but the installed include folder on
# the path, so none of them reaches a header that was not installed, nor includes another as
# "folder/Unit.h" (which only include/hostrix on the path would find).
(cd "$include" && find hostrix -name '*.h' | sort) >"$work/headers"
[ -s "$work/headers" ] || fail "no headers under $include/hostrix"
sed 's|.*|#include <&>|' "$work/headers" >"$work/all_headers.cpp"
"$cxx" -std=c++20 -fsyntax-only -I"$include" "$work/all_headers.cpp" ||
    fail "the installed headers need a header that was not installed"

# The CMake package and the pkg-config file put include/ on the path, never include/hostrix.
targets=$(find "$prefix" -name HostrixTargets.cmake)
grep -q 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"$' "$targets" ||
    fail "the imported target's include folders are: $(grep INTERFACE_INCLUDE "$targets")"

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
# The identification library, with its headers, from the same package.
got=$("$work/cmake-consumer/identify-of" "$host")
case $got in
"$expected "[1-9]*) ;;
*) fail "identify-of printed '$got', expected '$expected' and the number of probes" ;;
esac

# A plain compiler command with pkg-config.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name hostrix.pc)")
[ "$(pkg-config --modversion hostrix)" = "2.2.1" ] || fail "pkg-config gives another version"
found_include=""
for flag in $(pkg-config --cflags-only-I hostrix); do
    folder=$(readlink -f "${flag#-I}")
    [ "$folder" != "$(readlink -f "$include/hostrix")" ] || fail "pkg-config adds include/hostrix"
    [ "$folder" != "$(readlink -f "$include")" ] || found_include=yes
done
[ -n "$found_include" ] || fail "pkg-config --cflags gives '$(pkg-config --cflags hostrix)'"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 "$here/consumer/main.cpp" -o "$work/pc-consumer" \
    $(pkg-config --cflags --libs hostrix) || fail "the pkg-config consumer did not build"
got=$("$work/pc-consumer" "$host")
[ "$got" = "$expected" ] || fail "pkg-config consumer printed '$got', expected '$expected'"

# The examples, as a user builds them against the installed package.
"$cmake" -S "$here/../../examples" -B "$work/examples" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/examples-configure.log" ||
    { cat "$work/examples-configure.log"; fail "the examples did not configure"; }
"$cmake" --build "$work/examples" >"$work/examples-build.log" ||
    { cat "$work/examples-build.log"; fail "the examples did not build"; }
for example in which-server download post-form through-a-proxy; do
    [ -x "$work/examples/$example" ] || fail "the example $example was not built"
done
got=$("$work/examples/which-server" "$host")
[ "$got" = "$expected" ] || fail "which-server printed '$got', expected '$expected'"

echo "installed package: headers, CMake package, pkg-config file and examples work"
