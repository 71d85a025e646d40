#!/usr/bin/env bash
# Builds the module, the tool and their host tests with ThreadSanitizer (clang) and runs what
# works on several threads at once: plug-in objects on threads of their own, and `show` reading
# files side by side. Any data race ends the run with a failure. (The store's own tests count
# allocations by replacing operator new, which ThreadSanitizer's runtime also does; they are
# not built here.) MP4TAG_JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
need_packages cmake make clang libclang-rt-14-dev libgtest-dev ffmpeg python3-mutagen
build=${MP4TAG_TSAN_BUILD_DIR:-build/tsan}
jobs=${MP4TAG_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP4TAG_TSAN=ON \
    -DMP4TAG_WERROR="${MP4TAG_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs" --target mp4tag mp4tag_plugin server_tests tools_tests
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
"$build/tests/server/server_tests" --gtest_filter='TagPluginThreads.*:TagPluginItems.*'
"$build/tests/tools/tools_tests" --gtest_filter='ToolBatchTest.*:OrderedWorkTest.*'
