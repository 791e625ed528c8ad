# Debian packages the build, the tests and the sanitizer/fuzz runs need.
# Sourced by the other scripts: ensure_packages installs whatever is missing.
TELVANE_PACKAGES=(
    tzdata libmodbus-dev python3-pymodbus python3-serial
    cmake ninja-build g++ clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core
    librsvg2-bin xvfb xdotool
)

ensure_packages() {
    local missing=()
    for p in "${TELVANE_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}
