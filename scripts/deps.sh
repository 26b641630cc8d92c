# The Debian packages KOLU needs to build and test: the one list.
KOLU_DEBIAN_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config
    qt6-base-dev qcoro-qt6-dev libicu-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    libsecret-1-dev gnome-keyring dbus
    libssl-dev
    qt6-multimedia-dev libsoxr-dev librubberband-dev
    libqt6sql6-sqlite
    libevdev-dev libxcb1-dev libxcb-xinput-dev qt6-declarative-dev fonts-dejavu-core libglib2.0-dev
    libeigen3-dev xdg-utils
    qt6-quick3d-dev qt6-shadertools-dev qml6-module-quick3d qml6-module-quick3d-effects qml6-module-quick3d-helpers fonts-comic-neue
    qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
    qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
    xvfb xauth libxtst6 openbox
    pulseaudio pulseaudio-utils libpulse-dev
    libespeak-ng-dev espeak-ng-data espeak-ng
    libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
    libwebrtc-audio-processing-dev
)

# Installs whatever of the list is missing (as root, or through sudo).
kolu_install_deps() {
    local missing=()
    local pkg
    for pkg in "${KOLU_DEBIAN_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
