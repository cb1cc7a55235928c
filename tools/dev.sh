#!/bin/sh
# Sets up a Debian 12 machine for Vandrel, builds the program and then
# starts it ("run"), builds everything and runs the whole test suite
# ("test"), builds the Debian package ("package":
# build/vandrel_<version>_amd64.deb), or cross-builds the Windows program and
# runs its tests under Wine, makes its installer and zip and checks the
# installer in Wine ("windows": build-win/).
set -eu

mode=${1:-}
case "$mode" in
run | test | package | windows) ;;
*)
    echo "usage: $0 run|test|package|windows" >&2
    exit 2
    ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANDREL_BUILD_DIR:-"$root/build"}

if [ "$mode" = windows ]; then
    # MinGW-w64 and Wine as the SDK's README lists them; nsis makes the
    # installer, socat the serial pair of the COM-port test, Xvfb and
    # x11-utils (xwininfo) show the installed program's window.
    packages="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
binutils-mingw-w64-x86-64 wine64 wine ninja-build cmake pkgconf qt6-base-dev qt6-base-dev-tools
fonts-dejavu-core nsis socat xz-utils xvfb x11-utils"
    # Signing, when a certificate is given (tools/sign_windows.sh).
    [ -z "${VANDREL_SIGN_PFX:-}" ] || packages="$packages osslsigncode"
else
    # DejaVu: the manual is set in it, and the tests measure windows in it.
    # libmosquitto publishes to MQTT; the tests start their own broker
    # (mosquitto), subscribe with mosquitto_sub, make its password file with
    # mosquitto_passwd (mosquitto-clients) and its TLS certificates (openssl);
    # qtkeychain keeps the broker's password in the system's keyring, which
    # tst_mqtt_keyring runs for itself (dbus-daemon, gnome-keyring).
    packages="build-essential cmake qt6-base-dev qt6-base-dev-tools libqt6serialport6-dev
libgl-dev libbenchmark-dev socat libpcre2-dev pkgconf python3 dpkg-dev file
fonts-dejavu-core libmosquitto-dev mosquitto mosquitto-clients openssl qtkeychain-qt6-dev
dbus-daemon gnome-keyring"
fi

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi

if [ "$mode" = windows ]; then
    exec sh "$root/tools/windows.sh"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "$mode" = run ]; then
    # Only what the window needs: the program, the files beside it that its
    # Help menu opens, and the simulator to try it with; no test, no
    # benchmark.
    cmake --build "$build" -j"$(nproc)" --target Vandrel vandrel-docs kivro-sim
    exec "$build/Vandrel"
fi
cmake --build "$build" -j"$(nproc)"

if [ "$mode" = package ]; then
    # dpkg-shlibdeps (dpkg-dev) computes the dependencies; file finds the
    # programs for it.
    cd "$build"
    exec cpack -G DEB
fi
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
