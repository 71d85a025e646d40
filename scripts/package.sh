#!/usr/bin/env bash
# Builds and checks what is shipped:
#  - the install test: a release build installed into an empty temporary prefix, the build then
#    deleted, and the installed tool and the example host (compiled against the installed
#    header) run on a copy of the sample;
#  - the Debian package: dpkg-deb --info and --contents checked, lintian clean of errors and
#    warnings, installed with dpkg into a temporary root and run from there; a CMake host
#    (find_package and the imported target) and a pkg-config host built from the example against
#    that root alone and run on the module they name; the Python module's tests run from it,
#    finding the module in its installed place;
#  - the Windows zip: its contents checked, the DLL stripped and carrying its version resource,
#    the unpacked tool and the example host (compiled with MinGW against the zip's header) run
#    under Wine on a copy of the sample, and regsvr32 registers the zip's module through the
#    zip's stand-in registration library;
#  - the Windows installer: a silent install under Wine registers the module, records its place
#    and puts its folder on PATH, where a new process finds the tool; the silent uninstall takes
#    each away and leaves no file; a PATH too long for the installer is left as it was.
# The packages are left in build/packages. Installs what a fresh Debian machine lacks. Exits
# non-zero when any check fails. MP4TAG_JOBS sets the build's parallel jobs (default: nproc).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${MP4TAG_JOBS:-$(nproc)}
out=$root/build/packages
version=$(sed -n 's/^project(mp4tag VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

source scripts/packages.sh
need_packages cmake make g++ dpkg-dev file lintian pkg-config python3 python3-mutagen || exit 1
need_windows_packages nsis || exit 1

work=$(mktemp -d /tmp/mp4tag-package.XXXXXX)
export WINEDEBUG=-all
export WINEPREFIX=$work/wine
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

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
# Runs a command, showing it and its output indented.
shown() {
    local quoted
    quoted=$(printf '%q ' "$@")
    quoted=${quoted% }
    echo "  \$ ${quoted//$work/\$work}"
    "$@" 2>&1 | sed 's/^/    /'
    return "${PIPESTATUS[0]}"
}
title_is() { grep -q "Title: *$2\$" <<<"$1"; }
release_build() {
    local build=$1
    shift
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP4TAG_TESTS=OFF \
        -DMP4TAG_WERROR="${MP4TAG_WERROR:-OFF}" "$@" >/dev/null &&
        cmake --build "$build" -j "$jobs" >/dev/null
}

echo "=== install test (version $version)"
install_test() {
    local build=$work/install-build prefix=$work/prefix sample=$work/install.m4a
    release_build "$build" -DCMAKE_INSTALL_PREFIX="$prefix" || return 1
    cmake --install "$build" >/dev/null || return 1
    rm -rf "$build"
    (cd "$prefix" && find . -type f | sort | sed 's/^/    /')
    cp samples/sample.m4a "$sample"
    local tool=$prefix/bin/mp4tag shown_before shown_after
    shown "$tool" --version | grep -q "mp4tag $version" || return 1
    shown_before=$(shown "$tool" show "$sample") && echo "$shown_before" &&
        title_is "$shown_before" "Sample tone" || return 1
    shown "$tool" set "$sample" --title "Installed title" --genre Rock || return 1
    shown_after=$(shown "$tool" show "$sample") && echo "$shown_after" &&
        title_is "$shown_after" "Installed title" || return 1
    cc -std=c89 -pedantic -Wall -Wextra -Werror -I"$prefix/include" examples/tag_host.c \
        -o "$work/tag_host" -ldl || return 1
    # The installed header names the installed module as its default place.
    shown "$work/tag_host" "$sample" "Example title" &&
        shown "$work/tag_host" "$sample" | grep -q "title: Example title" &&
        MANPATH=$prefix/share/man man -w mp4tag >/dev/null
}
check "installed into an empty prefix, run without the build" install_test

echo "=== Debian package"
linux_build=$root/build/package-linux
deb=
debian_package() {
    release_build "$linux_build" -DCMAKE_INSTALL_PREFIX=/usr || return 1
    (cd "$linux_build" && cpack -G DEB -B "$out" >/dev/null) || return 1
    deb=$(ls "$out"/mp4tag_"$version"_*.deb) && [ -f "$deb" ]
}
check "cpack makes the .deb" debian_package
expect_entries() {
    local listing=$1
    shift
    local entry
    for entry in "$@"; do
        grep -qE "$entry\$" <<<"$listing" || { echo "  missing: $entry"; return 1; }
    done
}
deb_info() {
    local info
    info=$(dpkg-deb --info "$deb") && echo "$info" | sed 's/^/    /' &&
        grep -q "Package: mp4tag" <<<"$info" && grep -q "Version: $version" <<<"$info" &&
        grep -q "Depends: .*libc6" <<<"$info" && grep -q "Licence: MIT" <<<"$info" &&
        grep -qE "Maintainer: .+ <[^@ ]+@[^@ ]+\.[a-z]+>" <<<"$info"
}
# Every note of lintian shown; errors and warnings fail.
deb_lintian() {
    shown lintian --display-info --fail-on error,warning "$deb"
}
deb_contents() {
    local contents
    contents=$(dpkg-deb --contents "$deb") && echo "$contents" | sed 's/^/    /' &&
        expect_entries "$contents" ./usr/bin/mp4tag './usr/lib/([a-z0-9_-]+/)?mp4tag/mp4tag_plugin.so' \
            ./usr/include/mp4tag/mp4tag_plugin.h ./usr/share/man/man1/mp4tag.1.gz \
            ./usr/share/doc/mp4tag/copyright ./usr/share/doc/mp4tag/changelog.gz \
            ./usr/share/doc/mp4tag/README.md ./usr/share/doc/mp4tag/host-guide.md \
            ./usr/share/doc/mp4tag/examples/tag_host.c ./usr/share/doc/mp4tag/examples/CMakeLists.txt \
            './usr/lib/([a-z0-9_-]+/)?pkgconfig/mp4tag.pc' \
            './usr/lib/([a-z0-9_-]+/)?cmake/mp4tag/mp4tagConfig.cmake' \
            ./usr/lib/python3/dist-packages/mp4tag/__init__.py &&
        if [ -f tools/mp4tag/completion/mp4tag.bash ]; then
            expect_entries "$contents" ./usr/share/bash-completion/completions/mp4tag
        fi
}
# dpkg itself installs into a root of its own; the libraries the package depends on are the
# machine's, so their absence from that root is waived.
debroot=$work/debroot
deb_installed() {
    local target=$debroot sample=$work/deb.m4a listing module
    mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
    touch "$target/var/lib/dpkg/status"
    dpkg --root="$target" --force-not-root --force-depends --log=/dev/null -i "$deb" \
        >/dev/null 2>&1 || return 1
    module=$(find "$target/usr/lib" -name mp4tag_plugin.so)
    [ -n "$module" ] || return 1
    file "$target/usr/bin/mp4tag" "$module" | grep -c ', stripped' | grep -qx 2 ||
        { echo "  not stripped"; return 1; }
    cp samples/sample.m4a "$sample"
    shown "$target/usr/bin/mp4tag" set "$sample" --title "From the package" &&
        listing=$(shown "$target/usr/bin/mp4tag" show "$sample") && echo "$listing" &&
        title_is "$listing" "From the package"
}
# A host runs on a copy of the sample with the module it was built to find, and nothing in the
# environment to name another: it sets a title and a comment, reads them back, and tells why a
# missing file cannot be opened.
host_runs() {
    local host=$1 sample=$work/host-$(basename "$1").m4a listing
    cp samples/sample.m4a "$sample"
    env -u MP4TAG_PLUGIN "$host" "$sample" "Host title" | sed 's/^/    /' &&
        listing=$(env -u MP4TAG_PLUGIN "$host" "$sample") && echo "$listing" | sed 's/^/    /' &&
        grep -q "title: Host title" <<<"$listing" &&
        grep -q "comment: Tagged by tag_host" <<<"$listing" || return 1
    listing=$(env -u MP4TAG_PLUGIN "$host" "$sample.missing")
    [ $? -eq 1 ] && echo "$listing" | sed 's/^/    /' &&
        grep -q "open: failed (result 13) while in step open: " <<<"$listing"
}
# The installed example's folder, built as a user would: its CMakeLists.txt finds the package
# (only the temporary root is given) and takes the module's place from the imported target.
cmake_host() {
    local build=$work/cmake-host
    shown cmake -S "$debroot/usr/share/doc/mp4tag/examples" -B "$build" \
        -DCMAKE_PREFIX_PATH="$debroot/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF |
        grep -E "mp4tag module|Error" &&
        cmake --build "$build" >/dev/null && host_runs "$build/tag_host"
}
# pkg-config, with the temporary root as its sysroot: the header's folder from --cflags, the
# module's place from the variable plugin.
pkgconfig_host() {
    local libdir module
    libdir=$(dirname "$(find "$debroot/usr/lib" -name mp4tag.pc)")
    export PKG_CONFIG_LIBDIR=$libdir PKG_CONFIG_SYSROOT_DIR=$debroot
    # pkgconf puts the sysroot in front of the variable; pkg-config of old does not.
    module=$(pkg-config --variable=plugin mp4tag) || return 1
    [[ $module == "$debroot"/* ]] || module=$debroot$module
    echo "    plugin: ${module//$work/\$work}" &&
        [ -f "$module" ] && shown pkg-config --cflags --libs mp4tag &&
        cc -std=c89 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags mp4tag) \
            -DMP4TAG_PLUGIN_DEFAULT_PATH="\"$module\"" "$debroot/usr/share/doc/mp4tag/examples/tag_host.c" \
            -o "$work/pc_host" \
            $(pkg-config --libs mp4tag) && host_runs "$work/pc_host"
    local status=$?
    unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
    return $status
}
# The tests of the source tree, run on the package's Python module, which finds the package's
# plug-in module by its installed place.
python_from_package() {
    env -u MP4TAG_PLUGIN PYTHONDONTWRITEBYTECODE=1 \
        PYTHONPATH="$debroot/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
        'import mp4tag; print("    module:", mp4tag.module_path())' | sed "s|$work|\$work|" &&
        env -u MP4TAG_PLUGIN PYTHONDONTWRITEBYTECODE=1 \
            PYTHONPATH="$debroot/usr/lib/python3/dist-packages" \
            /usr/bin/python3 -m unittest discover -s python/tests 2>&1 | tail -3 | sed 's/^/    /'
    return "${PIPESTATUS[0]}"
}
if [ -n "$deb" ]; then
    check "dpkg-deb --info" deb_info
    check "dpkg-deb --contents" deb_contents
    check "lintian: no errors, no warnings" deb_lintian
    check "installed by dpkg into a temporary root, stripped, show and set" deb_installed
    check "CMake host from the example, against the package alone" cmake_host
    check "pkg-config host from the example, against the package alone" pkgconfig_host
    check "Python module's tests, from the package, against mutagen" python_from_package
fi

echo "=== Windows zip"
win_build=$root/build/package-win32
zip=
unpacked=$work/zip
windows_zip() {
    release_build "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" ||
        return 1
    (cd "$win_build" && cpack -G ZIP -B "$out" >/dev/null) || return 1
    zip=$out/mp4tag-$version-win32.zip && [ -f "$zip" ] &&
        mkdir -p "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$zip")
}
check "cpack makes the zip" windows_zip
top=$unpacked/mp4tag-$version-win32
zip_contents() {
    local contents
    contents=$(cd "$unpacked" && find . -type f | sort) && echo "$contents" | sed 's/^/    /' &&
        expect_entries "$contents" mp4tag.exe mp4tag_plugin.dll QuorIntrfu.dll \
            include/mp4tag/mp4tag_plugin.h host-guide.md README.md LICENSE examples/tag_host.c \
            cmake/mp4tagConfig.cmake python/mp4tag/__init__.py python/mp4tag/_place.py
}
dll_stripped_with_version() {
    local dll=$top/mp4tag_plugin.dll
    ! i686-w64-mingw32-objdump -h "$dll" | grep -q '\.debug' || { echo "  debug sections"; return 1; }
    i686-w64-mingw32-objdump -h "$dll" | grep -q '\.rsrc' &&
        strings -el "$dll" | grep -qx "$version" &&
        strings -el "$dll" | grep -q "mp4tag tag plug-in" &&
        echo "    $(stat -c %s "$dll") bytes, .rsrc with FileVersion $version"
}
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
wine_run() { wine "$@" 2>&1 | tr -d '\r'; }
zip_tool_runs() {
    local sample=$work/win.m4a listing
    wineboot -i >/dev/null 2>&1
    wineserver -w
    cp samples/sample.m4a "$sample"
    wine_run "$top/mp4tag.exe" --version | grep -q "mp4tag $version" &&
        wine_run "$top/mp4tag.exe" set "$(winpath "$sample")" --title "Zipped" &&
        listing=$(wine_run "$top/mp4tag.exe" show "$(winpath "$sample")") &&
        echo "$listing" | sed 's/^/    /' && title_is "$listing" "Zipped"
}
example_under_wine() {
    local sample=$work/example.m4a exe=$work/tag_host.exe
    cp samples/sample.m4a "$sample"
    i686-w64-mingw32-gcc -std=c89 -pedantic -Wall -Wextra -Werror -I"$top/include" \
        examples/tag_host.c -o "$exe" -luuid || return 1
    local module listing
    module=$(winpath "$top/mp4tag_plugin.dll")
    wine_run "$exe" -m "$module" "$(winpath "$sample")" "Wine title" | sed 's/^/    /' &&
        listing=$(wine_run "$exe" -m "$module" "$(winpath "$sample")") &&
        echo "$listing" | sed 's/^/    /' && grep -q "title: Wine title" <<<"$listing"
}
# regsvr32 with the zip's stand-in registration library, found through the search path.
zip_registers() {
    local registry=$work/registrations.txt
    (cd "$top" && MP4TAG_REGISTRY_FILE=$(winpath "$registry") WINEPATH=$(winpath "$top") \
        wine regsvr32 /s mp4tag_plugin.dll >/dev/null 2>&1) &&
        grep -q "^{381905FF-E245-4535-9CE6-EAAD3E65029E}	CATEGORY_Tag_Unicode	" "$registry"
}
if [ -n "$zip" ]; then
    check "zip contents" zip_contents
    check "DLL stripped, with its version resource" dll_stripped_with_version
    check "unpacked tool sets and shows under Wine" zip_tool_runs
    check "example host built with MinGW runs under Wine" example_under_wine
    check "regsvr32 registers the zip's module through its stand-in library" zip_registers
fi

echo "=== Windows installer"
installer=
windows_installer() {
    (cd "$win_build" && cpack -G NSIS -B "$out" >/dev/null) || return 1
    installer=$out/mp4tag-$version-win32.exe && [ -f "$installer" ]
}
check "cpack makes the installer (NSIS)" windows_installer
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\mp4tag'
# A value of the registry as Wine's reg prints it (the 32-bit view, as the installer writes).
registry_value() {
    wine reg query "$1" /v "$2" /reg:32 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//Ip"
}
system_path() { registry_value "$environment_key" PATH; }
set_system_path() {
    wine reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1
}
# The installer and its uninstaller, silent, with the stand-in registration library on the
# search path; wineserver -w waits for the uninstaller, which runs from a copy of itself.
install_to=$WINEPREFIX/drive_c/mp4tag-test
registrations=$work/installer-registrations.txt
with_standin() {
    mkdir -p "$work/standin" && cp "$top/QuorIntrfu.dll" "$work/standin/" &&
        MP4TAG_REGISTRY_FILE=$(winpath "$registrations") WINEPATH=$(winpath "$work/standin") "$@"
}
silent_install() { with_standin wine "$installer" /S '/D=C:\mp4tag-test' >/dev/null 2>&1; wineserver -w; }
silent_uninstall() {
    with_standin wine 'C:\mp4tag-test\Uninstall.exe' /S >/dev/null 2>&1
    wineserver -w
}
installer_round_trip() {
    local path_before listing
    path_before=$(system_path)
    silent_install || return 1
    listing=$(cd "$install_to" && find . -type f | sort) && echo "$listing" | sed 's/^/    /' &&
        expect_entries "$listing" mp4tag.exe mp4tag_plugin.dll Uninstall.exe \
            include/mp4tag/mp4tag_plugin.h cmake/mp4tagConfig.cmake python/mp4tag/__init__.py \
            host-guide.md README.md LICENSE examples/tag_host.c || return 1
    ! grep -q QuorIntrfu <<<"$listing" || { echo "  the stand-in is installed"; return 1; }
    grep -q "^{381905FF-E245-4535-9CE6-EAAD3E65029E}	CATEGORY_Tag_Unicode	" "$registrations" ||
        { echo "  not registered"; return 1; }
    echo "    registered: $(cut -f1-3 "$registrations")"
    local module
    module=$(registry_value 'HKLM\Software\mp4tag' ModulePath)
    echo "    ModulePath: $module"
    [ "$module" = 'C:\mp4tag-test\mp4tag_plugin.dll' ] || return 1
    [ -n "$(registry_value "$uninstall_key" UninstallString)" ] || { echo "  no uninstall entry"; return 1; }
    echo "    PATH: $(system_path)"
    [ "$(system_path)" = "$path_before;C:\\mp4tag-test" ] || { echo "  not on PATH"; return 1; }
    # A new process finds the tool through PATH alone.
    local sample=$work/installed.m4a
    cp samples/sample.m4a "$sample"
    (cd "$work" && wine_run cmd /c mp4tag set "$(winpath "$sample")" --title Installed) &&
        listing=$(cd "$work" && wine_run cmd /c mp4tag show "$(winpath "$sample")") &&
        echo "$listing" | sed 's/^/    /' && title_is "$listing" Installed || return 1
    silent_uninstall
    [ ! -e "$install_to" ] || { echo "  left behind:"; find "$install_to" | sed 's/^/    /'; return 1; }
    [ "$(system_path)" = "$path_before" ] || { echo "  PATH after: $(system_path)"; return 1; }
    [ -z "$(registry_value 'HKLM\Software\mp4tag' ModulePath)" ] &&
        [ -z "$(registry_value "$uninstall_key" UninstallString)" ] || return 1
    ! grep -q "381905FF" "$registrations" || { echo "  still registered"; return 1; }
    echo "    uninstalled: folder, PATH entry, ModulePath, uninstall entry and registration gone"
}
# A PATH longer than the installer's strings is neither cut nor extended, by install or uninstall.
installer_long_path() {
    local path_before long=C:\\windows\\system32 i
    path_before=$(system_path)
    for i in $(seq 60); do long="$long;C:\\tools\\folder-$i"; done
    set_system_path "$long" || return 1
    echo "    PATH of ${#long} characters"
    silent_install && [ -f "$install_to/mp4tag.exe" ] && [ "$(system_path)" = "$long" ] &&
        silent_uninstall && [ ! -e "$install_to" ] && [ "$(system_path)" = "$long" ]
    local status=$?
    set_system_path "$path_before"
    return $status
}
if [ -n "$installer" ] && [ -n "$zip" ]; then
    check "installer: silent install registers, records, adds to PATH; silent uninstall undoes it" \
        installer_round_trip
    check "installer: a PATH too long to hold is left as it was" installer_long_path
fi

echo
echo "=== packages"
ls -l "$out"/*.deb "$out"/*.zip "$out"/*.exe | sed 's/^/    /'
echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
