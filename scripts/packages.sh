# Sourced by the scripts: need_packages installs those of the given Debian packages that are not
# installed yet, so that a fresh machine runs the scripts as they are.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "installing: ${missing[*]}"
    local root=()
    if [ "$(id -u)" -ne 0 ]; then
        root=(sudo)
    fi
    # Another install may hold the lock; wait for it rather than fail.
    "${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
    "${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install \
        -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The 32-bit MinGW-w64 cross compiler and Wine with its 32-bit half (adding the i386 architecture
# when it is missing), and the other packages named.
need_windows_packages() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        local root=()
        if [ "$(id -u)" -ne 0 ]; then
            root=(sudo)
        fi
        "${root[@]}" dpkg --add-architecture i386
    fi
    need_packages g++-mingw-w64-i686 wine wine32:i386 "$@"
}
