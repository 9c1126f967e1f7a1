#!/usr/bin/env bash
# Installs what is missing, builds Hostrix and runs every test: once in a normal build
# (warnings are errors), once with AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, and each fuzz target for 30 s.
#
# Each configuration is built once and only with what its stage runs (the ThreadSanitizer
# build holds just the test files of the threaded tests); ccache keeps compiled units from
# one run, and one worktree, to the next. The time of each stage is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# No proxy variable of this machine (http_proxy, HTTPS_PROXY, no_proxy, ftp_proxy... in any
# case) reaches a build or a test: they would change results, or carry loopback traffic
# elsewhere. deps.sh above keeps them, as apt may need them. Tests that exercise these
# variables set them for the program they start.
while read -r name; do unset "$name"; done < <(compgen -e | grep -i '_proxy$' || true)
jobs=$(nproc)
# Tests at once (TEST_JOBS): one a processor by default, as some tests bound how long a wait
# may take; most of them wait on loopback peers, so more may run at once on an idle machine.
test_jobs=${TEST_JOBS:-$jobs}
# The configurations are the presets of CMakePresets.json (normal, asan, tsan; fuzz.sh uses
# fuzz). They all keep line tables only as debug information (enough for the sanitizers' and
# gdb's file:line; a quarter less compile time than full -g at -O2). The sanitizer builds
# compile each target's files in batches of 16 (one compiler run parses the shared headers
# once for all of them): about a quarter of the compile time of file by file. The normal
# build stays file by file, so that a file that misses an include of its own still fails
# there. What a preset cannot test for is added here: ccache where it is installed, and
# lld, which links a test program in less than half the time of the default linker.
tools=()
if command -v ccache >/dev/null; then
    tools+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if command -v ld.lld >/dev/null; then
    tools+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
fi

times=()
stage_start=0
begin_stage() { stage_start=$SECONDS; echo "=== $1" >&2; }
end_stage() { times+=("$(printf '%-34s %4d s' "$1" $((SECONDS - stage_start)))"); }

# --- Normal build: everything, warnings are errors.
begin_stage "normal build and tests"
cmake --preset normal "${tools[@]}" >/dev/null
cmake --build build
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$test_jobs")
end_stage "normal build and tests"

# --- AddressSanitizer and UndefinedBehaviorSanitizer: the library's tests and the terminal
# tool (no window, no benchmark programs).
begin_stage "ASan/UBSan build and tests"
cmake --preset asan "${tools[@]}" >/dev/null
cmake --build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$test_jobs")
end_stage "ASan/UBSan build and tests"

# --- ThreadSanitizer: the tests whose code runs on several threads, those labelled "threads"
# in tests/CMakeLists.txt. Only the test files that hold them are built.
begin_stage "TSan build and tests"
cmake --preset tsan "${tools[@]}" >/dev/null
cmake --build build-tsan --target threaded_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j "$test_jobs" -L threads)
end_stage "TSan build and tests"
# --- end of ThreadSanitizer

# --- Fuzz targets: each runs for about 30 s on its seed corpus (clang 14, AddressSanitizer
# and UndefinedBehaviorSanitizer, a memory and a per-input time limit), as many at once as
# there are processors; scripts/fuzz.sh runs them longer on demand.
begin_stage "fuzz build and runs"
scripts/fuzz.sh 30
end_stage "fuzz build and runs"
# --- end of fuzz targets

printf '%s\n' "${times[@]}" >&2
echo "All tests passed."
