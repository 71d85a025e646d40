#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds-per-target] [jobs]
# Seeds come from tests/data and fuzz/seeds; fuzz_commit takes an operation script in front of
# the file, so its seeds are those files with a few scripts put in front. The corpora grow in
# build/fuzz/corpus; findings land in build/fuzz/findings and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMP4TAG_FUZZ=ON -DMP4TAG_TESTS=OFF -DMP4TAG_WERROR="${MP4TAG_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_read fuzz_commit >/dev/null

raw=(tests/data/*.m4a tests/data/*.m4b tests/data/*.mp4 fuzz/seeds/*)
# fuzz_commit's head: a count of operations, then 48 script bytes (see fuzz/fuzz_commit.cpp).
scripts=(
    "05 00 03 41 42 43 01 07 03 05 00 04 78 05 50 06 00 05 01 02 03 04 05 09 02 41 42 02 43 44"
    "05 01 11 02 03 09 06 01 10 07 07 01 15 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f 40"
    "03 00 10 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 08 00 0a 00 00 0a 05 41 42 43 44"
    "04 00 00 00 02 00 00 01 05 00 00 01 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "03 0a 02 03 10 03 41 42 43 20 02 44 45 08 01 46 0a 01 00 00 03 41 42 43"
)
commitSeeds="$build/seeds/fuzz_commit"
rm -rf "$commitSeeds"
mkdir -p "$commitSeeds"
# Writes the bytes named in hex, padded with zeros to 49.
emit_head() {
    local count=0
    for byte in $1; do
        printf "\\x$byte"
        count=$((count + 1))
    done
    head -c $((49 - count)) /dev/zero
}
for file in "${raw[@]}"; do
    for i in "${!scripts[@]}"; do
        { emit_head "${scripts[$i]}"; cat "$file"; } >"$commitSeeds/$i-$(basename "$file")"
    done
done

# The workers write their logs (fuzz-N.log) into the folder they run in: the build's.
root=$(pwd)
status=0
for target in fuzz_read fuzz_commit; do
    corpus="$root/$build/corpus/$target"
    findings="$root/$build/findings/$target"
    logs="$root/$build/logs/$target"
    mkdir -p "$corpus" "$findings" "$logs"
    rm -f "$logs"/fuzz-*.log
    if [ "$target" = fuzz_commit ]; then
        seeds=("$root/$commitSeeds")
    else
        seeds=("$root/tests/data" "$root/fuzz/seeds")
    fi
    echo "== $target: ${seconds}s, $jobs job(s)"
    if ! (cd "$logs" && "$root/$build/fuzz/$target" "$corpus" "${seeds[@]}" \
        -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=65536 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
        >"$logs/run.log" 2>&1); then
        status=1
    fi
    grep -h -E "ERROR|SUMMARY" "$logs"/*.log 2>/dev/null | sort | uniq -c | head -20 || true
    executed=$(cat "$logs"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' |
        awk '{ s += $1 } END { print s + 0 }')
    echo "$target: $executed executions"
    if ls "$findings"/* >/dev/null 2>&1; then
        echo "findings of $target:"
        ls "$findings"
        status=1
    fi
done
exit $status
