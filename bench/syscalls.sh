#!/usr/bin/env bash
# The system calls of one engine read and of one engine commit of each kind, counted by
# strace -c on the commit probe, over the files of the last full benchmark run (or of the smoke
# run with --smoke). Run scripts/bench.sh first so that the files and the probe exist.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MP4TAG_BENCH_BUILD_DIR:-build/bench}
probe="$build/bench/mp4tag_commit_probe"
cache="$build/bench/cache/full"
[[ "${1:-}" == "--smoke" ]] && cache="$build/bench/cache/smoke"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
    echo "== $1"
    strace -c -o "$work/counts" "${@:2}" >/dev/null
    sed -n '1,2p;/pread64\|pwrite64\|openat\|lseek\|read \|write \|ftruncate\|total/p' "$work/counts"
}
cp "$cache/small/0000.m4a" "$work/small.m4a"
cp "$cache/move_base.m4a" "$work/move.m4a"
count "read every tag of a small file" "$probe" --read "$work/small.m4a"
count "commit that fits (title grows)" "$probe" "$work/small.m4a" "Bench Title 0000 (edited)"
count "commit that moves the media" "$probe" "$work/move.m4a" "Bench Title 0000 (edited)"
