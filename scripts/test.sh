#!/usr/bin/env bash
# Installs what is missing, builds Hostrix and runs every test: once in a normal build
# (warnings are errors), once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTRIX_WERROR=ON >/dev/null
cmake --build build
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHOSTRIX_WERROR=ON \
    -DHOSTRIX_SANITIZE=ON -DHOSTRIX_APP=OFF >/dev/null
cmake --build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs")

# --- ThreadSanitizer: the tests whose code runs on several threads (the connect thread and
# its time-out, the socket stack's life across threads, the locks, the cookie store shared
# by threads, the hostile-server and query runs beside their server threads, and the
# terminal tool's parallel workers, with and without identification).
tsan_tests='^(OpenConnection|ConnectAndReadAll|IOHandlerSocket|SocketHandleTest|SocketStackLifetime'
tsan_tests+='|SocketInterfaceStartUp|TMultiReadExclusiveWriteSynchronizer|AntiFreeze|RunTime'
tsan_tests+='|CookieManagerThreads|HTTPHostile|ServerQuerySoak)\.|^HostrixCli\.ParallelWorkers'
tsan_tests+='|^HostrixCliIdentify\.'
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTRIX_WERROR=ON \
    -DHOSTRIX_TSAN=ON -DHOSTRIX_APP=OFF >/dev/null
cmake --build build-tsan
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j "$jobs" -R "$tsan_tests")
# --- end of ThreadSanitizer

# --- Fuzz targets: each runs for about 30 s on its seed corpus (clang 14, AddressSanitizer
# and UndefinedBehaviorSanitizer, a memory and a per-input time limit); scripts/fuzz.sh
# runs them longer on demand.
scripts/fuzz.sh 30
# --- end of fuzz targets

echo "All tests passed."
