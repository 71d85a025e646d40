#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them: the engine beside TagLib on the same files in
# one run (and beside mutagen where a commit moves the media), then the targets as ratios taken
# from that run. The files are made at the first run
# into the build tree (bench/cache) and kept.
#
#   scripts/bench.sh             full sizes: 1,000 small files, a 1 GiB file, 256 MiB moved
#   scripts/bench.sh --smoke     tiny sizes and a short minimum time, for CI; the exit code
#                                tells only whether everything ran, never how fast
#
# Other arguments go to the benchmark program, e.g. --benchmark_filter=read_small or
# --benchmark_out=bench.json --benchmark_out_format=json.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
need_packages cmake make g++ pkg-config libbenchmark-dev libtag1-dev ffmpeg python3 python3-mutagen
build=${MP4TAG_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP4TAG_BENCH=ON \
    -DMP4TAG_WERROR="${MP4TAG_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target mp4tag_bench >/dev/null
exec "$build/bench/mp4tag_bench" "$@"
