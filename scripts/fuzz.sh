#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds-per-target] [jobs]
# Seeds come from tests/data and fuzz/seeds; findings land in build/fuzz/findings and make the
# script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMP4TAG_FUZZ=ON -DMP4TAG_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_read fuzz_commit >/dev/null

status=0
for target in fuzz_read fuzz_commit; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    seeds=(tests/data)
    [ -d fuzz/seeds ] && seeds+=(fuzz/seeds)
    echo "== $target: ${seconds}s, $jobs job(s)"
    if ! "$build/fuzz/$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" \
        -jobs="$jobs" -workers="$jobs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 >"$build/$target.log" 2>&1; then
        status=1
    fi
    grep -h -E "stat::number_of_executed_units|ERROR|SUMMARY" "$build/$target.log" fuzz-*.log 2>/dev/null | sort | uniq -c | head -20 || true
    if ls "$findings"/* >/dev/null 2>&1; then
        echo "findings of $target:"
        ls "$findings"
        status=1
    fi
done
rm -f fuzz-*.log
exit $status
