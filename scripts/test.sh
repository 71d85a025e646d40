#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs all tests.
# Installs what the machine lacks: the compiler, CMake, GoogleTest, and ffmpeg and mutagen, which
# the tool's tests compare against.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
need_packages cmake make g++ libgtest-dev ffmpeg python3-mutagen
build=${MP4TAG_BUILD_DIR:-build/test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMP4TAG_SANITIZE=ON \
    -DMP4TAG_WERROR="${MP4TAG_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
