#!/usr/bin/env bash
# Builds the 32-bit Windows module, tool, stand-in registration library and tests with MinGW-w64
# and runs them under Wine: the unit and host tests through ctest, the tool on the samples
# (also by a non-ASCII path and by paths longer than 259 characters), and registration through
# regsvr32. Installs what a fresh Debian machine lacks. Exits non-zero when anything fails.
# MP4TAG_JOBS sets the parallel jobs of the build and the tests (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${MP4TAG_WIN32_BUILD_DIR:-$root/build/win32}
deps=$build/deps
jobs=${MP4TAG_JOBS:-$(nproc)}

# ---- Packages ----
source scripts/packages.sh
need_windows_packages cmake make googletest

# ---- Wine in a prefix of its own ----
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/mp4tag-wine.XXXXXX)
export WINEPREFIX
work=$(mktemp -d /tmp/mp4tag-win-work.XXXXXX)
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

# ---- GoogleTest cross-built from Debian's sources ----
toolchain=$root/cmake/toolchain-mingw-i686.cmake
if [ ! -f "$deps/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "building GoogleTest for i686-w64-mingw32"
    cmake -S /usr/src/googletest -B "$deps/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$deps/googletest" \
        >/dev/null
    cmake --build "$deps/googletest-build" -j "$jobs" >/dev/null
    cmake --install "$deps/googletest-build" >/dev/null
fi

# ---- Build ----
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMP4TAG_TESTS=ON -DGTest_DIR="$deps/googletest/lib/cmake/GTest" \
    -DMP4TAG_WERROR="${MP4TAG_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs"

plugin=$build/bin/mp4tag_plugin.dll
tool=$build/bin/mp4tag.exe
registration=$build/tools/registration/QuorIntrfu.dll
for built in "$plugin" "$tool" "$registration"; do
    [ -f "$built" ] || { echo "missing: $built"; exit 1; }
done

passed=0
failed=0
check() {
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok:     $name"
    else
        failed=$((failed + 1))
        echo "FAILED: $name"
    fi
}

# ---- Unit and host tests ----
# Under heavy parallel load Wine now and then ends a test process with an access violation
# after the test has passed (seen at exit, in different tests each time, never alone). A test
# that fails is run once more on its own: a fault of ours fails again and fails the stage; a
# test that passes then is named here, so the log still shows it.
ctest_status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || ctest_status=$?
if [ "$ctest_status" -ne 0 ]; then
    echo "rerunning the failed tests one at a time"
    ctest_status=0
    ctest --test-dir "$build" --output-on-failure --rerun-failed -j 1 || ctest_status=$?
    [ "$ctest_status" -eq 0 ] && echo "note: the tests above failed under load and passed alone"
fi
check "ctest under Wine" test "$ctest_status" -eq 0

# ---- The module needs only system DLLs and exports the four functions by name ----
imports_system_only() {
    local dlls
    dlls=$(i686-w64-mingw32-objdump -p "$1" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
    [ -n "$dlls" ] || return 1
    for dll in $dlls; do
        case $dll in
            kernel32.dll | msvcrt.dll | user32.dll | shell32.dll | advapi32.dll | ole32.dll) ;;
            *) echo "  $1 needs $dll"; return 1 ;;
        esac
    done
}
check "plug-in imports only system DLLs" imports_system_only "$plugin"
check "tool imports only system DLLs" imports_system_only "$tool"
check "stand-in imports only system DLLs" imports_system_only "$registration"

# ---- The tool on the samples ----
# The Windows form of an absolute path in Wine's drive for the root (winepath -w cuts paths at
# MAX_PATH).
winpath() {
    local absolute
    absolute=$(realpath -m "$1")
    printf 'Z:%s' "${absolute//\//\\}"
}
run_tool() { wine "$tool" "$@" 2>&1 | tr -d '\r'; }

shows_title() {
    local file=$1 title=$2
    run_tool show "$(winpath "$file")" | grep -q "Title: *$title\$"
}
set_title() {
    local file=$1 title=$2
    wine "$tool" set "$(winpath "$file")" --title "$title" >/dev/null 2>&1
}
round_trip() {
    local file=$1 title=$2
    cp samples/sample.m4a "$file"
    shows_title "$file" "Sample tone" && set_title "$file" "$title" && shows_title "$file" "$title"
}

check "show on the sample" shows_title samples/sample.m4a "Sample tone"
plain=$work/plain.m4a
check "set and show on a copy" round_trip "$plain" "Windows title"
check "cover written back out" bash -c '
    cp samples/sample.m4a "$1/cover.m4a" &&
    wine "$2" set "Z:$1/cover.m4a" --cover "Z:$3/samples/cover.png" >/dev/null 2>&1 &&
    wine "$2" cover "Z:$1/cover.m4a" "Z:$1/cover-out.png" >/dev/null 2>&1 &&
    cmp -s samples/cover.png "$1/cover-out.png"' _ "$work" "$tool" "$root"

unicode_folder="$work/Müsik-音楽-Ωmega"
mkdir -p "$unicode_folder"
check "non-ASCII path" round_trip "$unicode_folder/Čaj-日本-♪.m4a" "Tëst ♪ 日本"
cover_round_trip() {
    local file=$unicode_folder/Cover-♪.m4a picture=$unicode_folder/Bild-日本.png
    cp samples/sample.m4a "$file" && cp samples/cover.png "$picture" &&
        wine "$tool" set "$(winpath "$file")" --cover "$(winpath "$picture")" >/dev/null 2>&1 &&
        wine "$tool" cover "$(winpath "$file")" "$(winpath "$unicode_folder/Aus-♪.png")" \
            >/dev/null 2>&1 &&
        cmp -s samples/cover.png "$unicode_folder/Aus-♪.png"
}
check "cover read from and written to non-ASCII paths" cover_round_trip

# A path of more than 259 characters, by plain drive path and in the \\?\ form.
deep=$work
for part in aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa \
    bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb \
    cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc \
    dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd \
    eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee; do
    deep=$deep/$part
done
mkdir -p "$deep"
long=$deep/long-path-sample.m4a
long_windows=$(winpath "$long")
echo "  long path: ${#long_windows} characters"
long_plain() {
    cp samples/sample.m4a "$long" &&
        wine "$tool" set "$long_windows" --title "Far away" >/dev/null 2>&1 &&
        run_tool show "$long_windows" | grep -q "Title: *Far away\$"
}
long_extended() {
    cp samples/sample.m4a "$long" &&
        wine "$tool" set "\\\\?\\$long_windows" --title "Farther" >/dev/null 2>&1 &&
        run_tool show "\\\\?\\$long_windows" | grep -q "Title: *Farther\$"
}
check "path longer than 259 characters" long_plain
check "path longer than 259 characters in the \\\\?\\ form" long_extended

# ---- The tool over many files, through standard streams, and its messages ----
batch_and_summary() {
    mkdir -p "$work/album/disc" &&
        cp samples/sample.m4a "$work/album/01.m4a" && cp samples/sample.m4a "$work/album/disc/02.M4A" &&
        run_tool set -r "$(winpath "$work/album")" --album "Windows album" | grep -qx "2 files changed" &&
        run_tool show "$(winpath "$work/album/disc/02.M4A")" | grep -q "Album: *Windows album\$"
}
# The picture's bytes through standard output, with no line ends changed.
cover_to_standard_output() {
    cp samples/sample.m4a "$work/stdout.m4a" &&
        wine "$tool" set "$(winpath "$work/stdout.m4a")" --cover "$(winpath samples/cover.png)" \
            >/dev/null 2>&1 &&
        wine "$tool" cover "$(winpath "$work/stdout.m4a")" - 2>/dev/null | cmp -s - samples/cover.png
}
# show --json, edited, read back from standard input.
json_round_trip() {
    cp samples/sample.m4a "$work/json.m4a" &&
        wine "$tool" show --json "$(winpath "$work/json.m4a")" 2>/dev/null | tr -d '\r' |
        sed 's/"title": "Sample tone"/"title": "From JSON"/' |
            wine "$tool" set --from-json - >/dev/null 2>&1 &&
        run_tool show "$(winpath "$work/json.m4a")" | grep -q "Title: *From JSON\$"
}
# The system's reasons: the loader's, and the file system's.
# The tool fails here, so its output is taken first and searched after.
reasons_in_messages() {
    local loader missing
    loader=$(run_tool --plugin 'Z:\nonexistent\mp4tag_plugin.dll' show x.m4a || true)
    missing=$(run_tool show "$(winpath "$work/missing.m4a")" || true)
    grep -qF 'mp4tag: cannot load the plug-in module Z:\nonexistent\mp4tag_plugin.dll: ' \
        <<<"$loader" &&
        grep -qF ': cannot read the tags: No such file or directory (IoError)' <<<"$missing"
}
# Nothing but the program expands * and ? on Windows; a pattern that matches nothing stays.
wildcards_expanded() {
    local folder=$work/globs
    mkdir -p "$folder" && cp samples/sample.m4a "$folder/a1.m4a" &&
        cp samples/sample.m4a "$folder/a2.m4a" && cp samples/sample.m4a "$folder/b.m4a" &&
        run_tool set "$(winpath "$folder")\\a?.m4a" --title "Globbed" | grep -qx "2 files changed" &&
        [ "$(cd "$folder" && run_tool show '*.m4a' | grep -c "Title: *Globbed\$")" = 2 ] &&
        (cd "$folder" && run_tool show '*.m4a') | grep -q "Title: *Sample tone\$" &&
        { run_tool show "$(winpath "$folder")\\z*.m4a" || true; } | grep -qF 'z*.m4a: cannot read the tags'
}
check "set over a folder with a summary" batch_and_summary
check "wildcards in file arguments expanded" wildcards_expanded
check "cover to standard output" cover_to_standard_output
check "show --json read back by set --from-json" json_round_trip
check "failure lines give the system's reason" reasons_in_messages

# ---- Registration through regsvr32 with the stand-in beside the module ----
module_folder=$work/module
mkdir -p "$module_folder"
cp "$plugin" "$registration" "$module_folder/"
registry=$work/registrations.txt
registry_line='{381905FF-E245-4535-9CE6-EAAD3E65029E}	CATEGORY_Tag_Unicode	Marlune Plugin	'
regsvr() {
    (cd "$module_folder" &&
        MP4TAG_REGISTRY_FILE=$(winpath "$registry") WINEPATH=$(winpath "$module_folder") \
            wine regsvr32 /s "$@" mp4tag_plugin.dll >/dev/null 2>&1)
}
registered() { regsvr && grep -qF "$registry_line" "$registry"; }
unregistered() { regsvr /u && [ -f "$registry" ] && ! grep -qF "$registry_line" "$registry"; }
refused() { ! MP4TAG_REGISTRY_RESULT=14 regsvr; }
check "regsvr32 registers" registered
check "regsvr32 /u unregisters" unregistered
check "regsvr32 reports a refusal of the registration library" refused

echo
echo "windows tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
