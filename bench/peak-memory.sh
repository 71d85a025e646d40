#!/bin/sh
# Peak memory of one commit that moves the whole media of a ~256 MiB file whose moov comes
# first and has no free room. Builds the libraries in build/peak (Release), then prints the
# maximum resident set size of the commit alone; the goal is under 16 MiB.
#
#   bench/peak-memory.sh [MiB]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/peak"
size="${1:-256}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP4TAG_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target mp4tag_metadata >/dev/null
g++ -std=c++20 -O2 -I"$root/src" "$root/bench/PeakMemoryCommit.cpp" \
    "$build/src/libmp4tag_metadata.a" "$build/src/libmp4tag_boxes.a" \
    "$build/src/libmp4tag_io.a" "$build/src/libmp4tag_catalogue.a" \
    "$build/src/libmp4tag_platform.a" -ldl -o "$build/peak-memory-commit"
file=$(mktemp "${TMPDIR:-/tmp}/mp4tag-peak-XXXXXX.m4a")
trap 'rm -f "$file"' EXIT
"$build/peak-memory-commit" make "$file" "$size"
before=$(stat -c %s "$file")
/usr/bin/time -v "$build/peak-memory-commit" commit "$file" 2>"$file.time"
after=$(stat -c %s "$file")
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$file.time")
rm -f "$file.time"
echo "file: $before -> $after bytes"
echo "peak RSS of the commit: $peak KiB"
