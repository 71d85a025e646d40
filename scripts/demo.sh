#!/usr/bin/env bash
# Builds the plug-in module and the tool, then tags a copy of the bundled sample: shows it, sets
# a title, an artist and a cover, and shows it again. The sample itself is left alone. Installs
# the compiler and CMake when the machine lacks them; the tests are not built.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
need_packages cmake make g++
build=${MP4TAG_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP4TAG_TESTS=OFF >/dev/null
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
