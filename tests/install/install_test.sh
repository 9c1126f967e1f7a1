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
missing=""
cleanup() {
    for pid in $server $missing; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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
for private in core/IdFinally.h socket/IdStackWindows.h query/ServerQuery.h http/ServerQuery.h \
    identify/IdCompactDatabase.h; do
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

# The README's find_package sample, taken from the README's text, against a server that
# answers, one that answers 404 and a port where nothing listens: the error is printed.
sample=$work/readme-sample
mkdir -p "$sample"
awk -v dir="$sample" '
    /^## Using the library from another CMake project/ { on = 1; next }
    on && /^## / { exit }
    # The block ends at the first line of text after it.
    on && file != "" && !/^    / && !/^$/ { exit }
    on && /^    / {
        line = substr($0, 5)
        if (line ~ /^# CMakeLists\.txt/) file = dir "/CMakeLists.txt"
        if (line ~ /^\/\/ main\.cpp/) file = dir "/main.cpp"
        if (file != "") print line > file
        next
    }
    on && /^$/ && file != "" { print "" > file }
' "$here/../../README.md"
[ -s "$sample/CMakeLists.txt" ] && [ -s "$sample/main.cpp" ] ||
    fail "no find_package sample (CMakeLists.txt and main.cpp) in the README"
"$cmake" -S "$sample" -B "$sample/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/sample-configure.log" ||
    { cat "$work/sample-configure.log"; fail "the README sample did not configure"; }
"$cmake" --build "$sample/build" >"$work/sample-build.log" ||
    { cat "$work/sample-build.log"; fail "the README sample did not build"; }
got=$("$sample/build/server-of" "$host")
[ "$got" = "$expected" ] || fail "the README sample printed '$got', expected '$expected'"
python3 "$here/head_server.py" "$work/port404" 404 &
missing=$!
for _ in $(seq 300); do
    [ -e "$work/port404" ] && break
    sleep 0.1
done
[ -e "$work/port404" ] || fail "the 404 server gave no port within 30 s"
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for case in "127.0.0.1:$(cat "$work/port404")|404 Not Found" "127.0.0.1:$closed|Connection refused"; do
    target=${case%%|*}
    want=${case#*|}
    status=0
    "$sample/build/server-of" "$target" >"$work/sample.out" 2>"$work/sample.err" || status=$?
    [ "$status" -eq 1 ] || fail "the README sample ended with $status for $target: $(cat "$work/sample.err")"
    { head -n 1 "$work/sample.err" | grep -q "^server-of: " && grep -q "$want" "$work/sample.err"; } ||
        fail "the README sample printed '$(cat "$work/sample.err")' for $target, expected '$want'"
done

echo "installed package: headers, CMake package, pkg-config file, examples and the README sample work"
