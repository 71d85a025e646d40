#!/usr/bin/env bash
# Builds everything, then tags a copy of the bundled sample: shows it, sets a title, an artist
# and a cover, and shows it again. The sample itself is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MP4TAG_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"

tool="$build/bin/mp4tag"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/sample.m4a"
cp samples/sample.m4a "$copy"

echo "== before"
"$tool" show "$copy"
echo
echo "== mp4tag set sample.m4a --title \"Demo title\" --artist \"Demo artist\" --cover samples/cover.jpg"
"$tool" set "$copy" --title "Demo title" --artist "Demo artist" --cover samples/cover.jpg
echo
echo "== after"
"$tool" show "$copy"
echo
echo "== after, as JSON"
"$tool" show --json "$copy"
