#!/usr/bin/env bash
# Builds without sanitizers and runs every test under valgrind's memcheck: any invalid access,
# use of uninitialised memory or definite/indirect leak fails the test (exit code 99).
#   scripts/valgrind.sh [jobs]
# The tests that inject allocation failures through a replaced operator new cannot work under
# valgrind, which brings its own allocator, and are left out here (they run in the sanitizer
# build). So are the sweeps that kill recoveries in turn and lay down power-cut states: they
# open the file tens of thousands of times, hours under valgrind; the sanitizer build runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
build=build/valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP4TAG_SANITIZE=OFF \
    -DMP4TAG_WERROR="${MP4TAG_WERROR:-OFF}" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=valgrind;--leak-check=full;--errors-for-leak-kinds=definite,indirect;--error-exitcode=99;--quiet" \
    >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --timeout 1800 --output-on-failure \
    -E '^TagStoreMemory\.|RecoveryKillSweep\.|PowerCutSweep\.'
