#!/usr/bin/env bash
# The system calls of engine reads and commits, counted by strace over the commit probe and the
# tool: for reads, the calls made on the file itself (from its open to its close), with the movie
# box in front of the media and behind it; for commits, the totals of strace -c. Uses the files
# of the last full benchmark run (or of the smoke run with --smoke); run scripts/bench.sh first
# so that the files, the probe and the tool exist. The two read files are made here with ffmpeg
# (two minutes of AAC, a cover and a few tags, so that 1 MB of media lies before a movie box
# at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MP4TAG_BENCH_BUILD_DIR:-build/bench}
probe="$build/bench/mp4tag_commit_probe"
tool="$build/bin/mp4tag"
cache="$build/bench/cache/full"
[[ "${1:-}" == "--smoke" ]] && cache="$build/bench/cache/smoke"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the calls a command makes on one file, by name, and their number: from each open of the
# file to its close, every open counted.
calls_on_file() {
    local file=$1
    shift
    strace -f -qq -o "$work/trace" -e trace=%file,%desc "$@" >/dev/null
    awk -v path="\"$file\"" '
        function name_of(text) { sub(/^[0-9]+ +/, "", text); sub(/\(.*/, "", text); return text }
        !fd && /^[0-9]+ +open(at)?\(/ && index($0, path) && match($0, /= [0-9]+$/) {
            fd = substr($0, RSTART + 2); count["openat"]++; total++; next
        }
        fd {
            call = name_of($0); args = $0; sub(/^[^(]*\(/, "", args)
            if (index(args, fd ",") == 1 || index(args, fd ")") == 1) {
                count[call]++; total++
                if (call == "close") fd = ""
            }
        }
        END {
            n = split("openat newfstatat fstat fcntl lseek read pread64 close", order, " ")
            for (i = 1; i <= n; ++i) if (order[i] in count) { printf "    %-10s %d\n", order[i], count[order[i]]; delete count[order[i]] }
            for (call in count) printf "    %-10s %d\n", call, count[call]
            printf "    %-10s %d\n", "total", total
        }
    ' "$work/trace"
}

count() {
    echo "== $1"
    strace -c -o "$work/counts" "${@:2}" >/dev/null
    sed -n '1,2p;/pread64\|pwrite64\|openat\|lseek\|read \|write \|ftruncate\|fstat\|fcntl\|total/p' \
        "$work/counts"
}

cover="$cache/cover.png"
make_read_file() {
    ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=120 -i "$cover" -map 0 -map 1 \
        -c:a aac -b:a 64k -c:v copy -disposition:v attached_pic -fflags +bitexact \
        -metadata title="Syscall Title" -metadata artist="Syscall Artist" \
        -metadata album="Syscall Album" "$@"
}
make_read_file -movflags +faststart "$work/front.m4a"
make_read_file "$work/behind.m4a"

for layout in front behind; do
    file="$work/$layout.m4a"
    echo "== read every tag, movie box $layout ($(stat -c %s "$file") bytes): calls on the file"
    echo "  through the tag store (mp4tag_commit_probe --read)"
    calls_on_file "$file" "$probe" --read "$file"
    echo "  through the tool (mp4tag show)"
    calls_on_file "$file" "$tool" show "$file"
done

cp "$cache/small/0000.m4a" "$work/small.m4a"
cp "$cache/move_base.m4a" "$work/move.m4a"
count "commit that fits (title grows)" "$probe" "$work/small.m4a" "Bench Title 0000 (edited)"
count "commit that moves the media" "$probe" "$work/move.m4a" "Bench Title 0000 (edited)"
