#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz and runs each for a while on its seed corpus,
# as many at once as there are processors (FUZZ_JOBS).
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# The default is 600 s for every target (url header_block internet_date cookies base64
# http_reply http_framing socks html_escape host_text tls_answers probe_reply). New inputs collect in build-fuzz/corpus/<target>; a crash, leak,
# time-out or over-allocation stops the run with its input in build-fuzz/artifacts/.
# Copy such an input into tests/fuzz/corpus/<target>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
# No proxy variable of this machine (http_proxy, HTTPS_PROXY, no_proxy... in any case)
# reaches the targets.
while read -r name; do unset "$name"; done < <(compgen -e | grep -i '_proxy$' || true)

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(url header_block internet_date cookies base64 http_reply http_framing socks html_escape
        host_text tls_answers probe_reply)
fi

# The preset "fuzz" of CMakePresets.json: clang 14, line tables only as debug information
# (a crash's stack still shows file and line), the library's files in batches of 16 (see
# test.sh). ccache and lld where they are installed.
tools=()
if command -v ccache >/dev/null; then
    tools+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if command -v ld.lld >/dev/null; then
    tools+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
fi
cmake --preset fuzz "${tools[@]}" >/dev/null
fuzz_targets=()
for target in "${targets[@]}"; do fuzz_targets+=("fuzz_$target"); done
cmake --build build-fuzz --target "${fuzz_targets[@]}"

# Runs one target; its log is build-fuzz/artifacts/<target>.log.
run_target() {
    local target=$1 work=build-fuzz/corpus/$1
    mkdir -p "$work"
    local dict=()
    if [ -f "tests/fuzz/$target.dict" ]; then
        dict=(-dict="tests/fuzz/$target.dict")
    fi
    # -rss_limit_mb also bounds single allocations (malloc_limit_mb defaults to it);
    # -timeout is the limit for one input.
    build-fuzz/tests/fuzz/fuzz_"$target" "$work" "tests/fuzz/corpus/$target" \
        -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 -max_len=65536 \
        -print_final_stats=1 "${dict[@]}" -artifact_prefix="build-fuzz/artifacts/$target-" \
        >"build-fuzz/artifacts/$target.log" 2>&1
}

# The targets run side by side, FUZZ_JOBS at a time (default: one a processor); each has
# the whole of its time.
mkdir -p build-fuzz/artifacts
parallel=${FUZZ_JOBS:-$(nproc)}
declare -A running=()
failed=()
collect() {
    local pid=$1 target=${running[$1]}
    unset "running[$pid]"
    if wait "$pid"; then
        echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' \
            "build-fuzz/artifacts/$target.log" || true)"
    else
        tail -n 60 "build-fuzz/artifacts/$target.log"
        failed+=("$target")
    fi
}
for target in "${targets[@]}"; do
    while [ "${#running[@]}" -ge "$parallel" ]; do
        wait -n || true
        for pid in "${!running[@]}"; do
            if ! kill -0 "$pid" 2>/dev/null; then collect "$pid"; fi
        done
    done
    echo "Fuzzing $target for $seconds s"
    run_target "$target" &
    running[$!]=$target
done
for pid in "${!running[@]}"; do collect "$pid"; done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found a fault in: ${failed[*]}; the inputs are in build-fuzz/artifacts/" >&2
    exit 1
fi
echo "Fuzzing found nothing."
