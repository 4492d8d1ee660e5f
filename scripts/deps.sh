#!/usr/bin/env bash
# scripts/deps.sh run|demo|test: installs the Debian packages that building and running (run),
# also the headless demo of scripts/run.sh (demo), or also testing (test) Quillnest needs, but only
# those that are missing; does nothing when all are there.
set -euo pipefail

# clang: GCC 12 miscompiles some coroutine temporaries; libclang-rt-14-dev has its sanitizers.
run_packages=(
    cmake clang libclang-rt-14-dev g++ pkg-config qt6-base-dev libatspi2.0-dev libsecret-1-dev libxtst-dev libx11-dev libxi-dev
    libxkbcommon-dev nlohmann-json3-dev libicu-dev libsystemd-dev libgtest-dev libgmock-dev
    libbenchmark-dev at-spi2-core x11-utils
)
# The headless desktop of the integration tests and the tools they drive it with.
# Other applications the tests capture and type into: GTK 3 and GTK 4 windows (python3-gi),
# Chromium and a VTE terminal (sakura): about 125 MB, 20 s on a fresh machine.
test_packages=(
    xvfb openbox dbus gnome-keyring libsecret-tools libglib2.0-bin python3-dbusmock
    xdotool xclip trayer imagemagick clang-format
    python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0 chromium sakura
)

# The demo's headless desktop: the harness, its stand-ins and the tools that drive and photograph
# it.
demo_packages=(xvfb openbox dbus gnome-keyring python3-dbusmock xdotool trayer imagemagick)

case ${1:-} in
run) wanted=("${run_packages[@]}") ;;
demo) wanted=("${run_packages[@]}" "${demo_packages[@]}") ;;
test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: scripts/deps.sh run|demo|test" >&2
    exit 2
    ;;
esac

missing=()
if command -v dpkg-query >/dev/null; then
    for package in "${wanted[@]}"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        [[ $status == "install ok installed" ]] || missing+=("$package")
    done
else
    missing=("${wanted[@]}")
fi
((${#missing[@]} == 0)) && exit 0

if ! command -v apt-get >/dev/null || ((EUID != 0)); then
    echo "deps.sh: missing Debian packages: ${missing[*]}" >&2
    echo "deps.sh: install them as root with:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
