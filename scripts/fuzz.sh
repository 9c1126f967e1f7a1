#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz and runs each for a while on its seed corpus.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# The default is 600 s for every target (url header_block internet_date cookies base64
# http_reply http_framing socks). New inputs collect in build-fuzz/corpus/<target>; a crash, leak,
# time-out or over-allocation stops the run with its input in build-fuzz/artifacts/.
# Copy such an input into tests/fuzz/corpus/<target>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(url header_block internet_date cookies base64 http_reply http_framing socks)
fi

CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHOSTRIX_WERROR=ON -DHOSTRIX_FUZZ=ON -DHOSTRIX_TESTS=OFF -DHOSTRIX_APP=OFF >/dev/null
cmake --build build-fuzz

mkdir -p build-fuzz/artifacts
for target in "${targets[@]}"; do
    work=build-fuzz/corpus/$target
    mkdir -p "$work"
    dict=()
    if [ -f "tests/fuzz/$target.dict" ]; then
        dict=(-dict="tests/fuzz/$target.dict")
    fi
    echo "Fuzzing $target for $seconds s"
    # -rss_limit_mb also bounds single allocations (malloc_limit_mb defaults to it);
    # -timeout is the limit for one input.
    if ! build-fuzz/tests/fuzz/fuzz_"$target" "$work" "tests/fuzz/corpus/$target" \
        -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 -max_len=65536 \
        -print_final_stats=1 "${dict[@]}" -artifact_prefix="build-fuzz/artifacts/$target-" \
        >"build-fuzz/artifacts/$target.log" 2>&1; then
        tail -n 60 "build-fuzz/artifacts/$target.log"
        echo "fuzz_$target found a fault; its input is in build-fuzz/artifacts/" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/artifacts/$target.log" || true
done
echo "Fuzzing found nothing."
