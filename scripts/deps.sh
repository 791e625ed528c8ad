# Debian packages the build, the tests and the sanitizer/fuzz runs need.
# Sourced by the other scripts: ensure_packages installs whatever is missing.
# "a|b" is satisfied by either package and installs a: a desktop's full Calc stays, since the
# window-less one conflicts with it.
TELVANE_PACKAGES=(
    tzdata locales libmodbus-dev python3-pymodbus python3-serial
    cmake ninja-build pkg-config g++ clang libclang-rt-14-dev clang-tidy clang-format python3
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev libsodium-dev qt6-base-dev qt6-base-dev-tools libgl-dev libegl-dev
    libglu1-mesa-dev fonts-dejavu-core
    librsvg2-bin xvfb xdotool dpkg-dev file lintian appstream desktop-file-utils
    "libreoffice-calc-nogui|libreoffice-calc" libreoffice-dev python3-openpyxl
)

# Locales the tests run under besides C: a German desktop's dates and numbers.
TELVANE_LOCALES=(de_DE.UTF-8)

# Generates each of TELVANE_LOCALES that the C library does not have yet.
ensure_locales() {
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    local l have
    have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
    for l in "${TELVANE_LOCALES[@]}"; do
        if ! grep -qx "$(echo "$l" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')" <<<"$have"; then
            echo "Generating locale: $l"
            "${sudo[@]}" localedef -i "${l%%.*}" -c -f "${l##*.}" -A /usr/share/locale/locale.alias "$l"
        fi
    done
}

ensure_packages() {
    local missing=()
    local entry p found
    for entry in "${TELVANE_PACKAGES[@]}"; do
        found=
        for p in ${entry//|/ }; do
            if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
                found=1
                break
            fi
        done
        [ -n "$found" ] || missing+=("${entry%%|*}")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=()
        [ "$(id -u)" -ne 0 ] && sudo=(sudo)
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
    fi
    ensure_locales
}
