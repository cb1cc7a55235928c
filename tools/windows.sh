#!/bin/sh
# The Windows part of tools/dev.sh ("sh tools/dev.sh windows", which first
# installs the Debian packages it needs): unpacks the Qt for MinGW, makes a
# Wine prefix once, cross-builds Vandrel.exe, the simulator and the tests,
# runs the tests under Wine, makes the installer and the zip (signed when a
# certificate is given), and checks the installer and the zip in the Wine
# prefix.
#
# VANDREL_WINDOWS_SDK   the SDK archive qt-6.4.2-mingw64.tar.xz, or the folder
#                       that holds it (default: ../shared/windows beside the
#                       repository); libmosquitto with OpenSSL for MinGW
#                       (mosquitto-2.0.11-mingw64.tar.xz) lies beside it
# VANDREL_WINDOWS_BUILD_DIR   the build folder (default: build-win)
# VANDREL_WINDOWS_SDK_DIR     where the SDK is unpacked (default: build-win-sdk)
# VANDREL_WINEPREFIX    the Wine prefix (default: build-wine-prefix)
# VANDREL_SIGN_PFX, VANDREL_SIGN_PASSWORD, VANDREL_SIGN_TIMESTAMP
#                       a code-signing certificate, its password and a
#                       time-stamp server (tools/sign_windows.sh)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANDREL_WINDOWS_BUILD_DIR:-"$root/build-win"}
sdk=${VANDREL_WINDOWS_SDK:-"$root/../shared/windows"}
[ -d "$sdk" ] && sdk="$sdk/qt-6.4.2-mingw64.tar.xz"
[ -f "$sdk" ] || {
    echo "windows.sh: no Qt for MinGW at $sdk (set VANDREL_WINDOWS_SDK)" >&2
    exit 1
}
sdk_dir=${VANDREL_WINDOWS_SDK_DIR:-"$root/build-win-sdk"}
export VANDREL_QT_WINDOWS="$sdk_dir/qt-6.4.2-mingw64"
mosquitto_archive="$(dirname "$sdk")/mosquitto-2.0.11-mingw64.tar.xz"
[ -f "$mosquitto_archive" ] || {
    echo "windows.sh: no libmosquitto for MinGW at $mosquitto_archive" >&2
    exit 1
}
export VANDREL_MOSQUITTO_WINDOWS="$sdk_dir/mosquitto-2.0.11-mingw64"
export VANDREL_WINEPREFIX=${VANDREL_WINEPREFIX:-"$root/build-wine-prefix"}
wine=/usr/lib/wine/wine64

# The SDK is unpacked again when the archive is newer than the unpacked copy.
stamp="$sdk_dir/unpacked.stamp"
if [ ! -f "$stamp" ] || [ "$sdk" -nt "$stamp" ]; then
    echo "== unpacking $sdk"
    rm -rf "$sdk_dir"
    mkdir -p "$sdk_dir"
    tar -xJf "$sdk" -C "$sdk_dir"
    touch "$stamp"
fi
# libmosquitto and its OpenSSL, the same way.
mosquitto_stamp="$sdk_dir/mosquitto.stamp"
if [ ! -f "$mosquitto_stamp" ] || [ "$mosquitto_archive" -nt "$mosquitto_stamp" ]; then
    echo "== unpacking $mosquitto_archive"
    rm -rf "$VANDREL_MOSQUITTO_WINDOWS"
    tar -xJf "$mosquitto_archive" -C "$sdk_dir"
    touch "$mosquitto_stamp"
fi

if [ ! -f "$VANDREL_WINEPREFIX/system.reg" ]; then
    echo "== making the Wine prefix $VANDREL_WINEPREFIX"
    mkdir -p "$VANDREL_WINEPREFIX"
    WINEPREFIX="$VANDREL_WINEPREFIX" WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1
    WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -w
fi
# Wine links the prefix's Desktop, Documents and the like to the Unix
# user's home; the tests and the installer's check write shortcuts there
# and open file dialogs in Documents, which must stay inside the prefix.
for link in "$VANDREL_WINEPREFIX/drive_c/users/$(id -un)"/*; do
    if [ -L "$link" ]; then
        rm "$link"
        mkdir "$link"
    fi
done

# The one-line change to Qt goes into the installer beside Qt's notice.
patch="$(dirname "$sdk")/qwindows-no-direct2d.patch"
[ -f "$patch" ] || patch=""

echo "== cross build into $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw64.cmake" \
    -DVANDREL_QT_WINDOWS="$VANDREL_QT_WINDOWS" -DVANDREL_QT_PATCH="$patch" \
    -DVANDREL_MOSQUITTO_WINDOWS="$VANDREL_MOSQUITTO_WINDOWS" \
    -DVANDREL_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"

# A Wine server for the whole run, so that the tests do not each start one.
WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -p
trap 'WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
# The first program of a session starts Wine's own services, which would
# keep the first test's output open until its timeout: start them here.
WINEPREFIX="$VANDREL_WINEPREFIX" WINEDEBUG=-all "$wine" wineboot </dev/null >/dev/null 2>&1

echo "== tests under Wine"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE display

# What Wine shows only with a display (a console to read back): a session of
# its own on a virtual display.
echo "== tests under Wine on a display"
WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -w
display=:$((190 + $$ % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -p
DISPLAY="$display" WINEPREFIX="$VANDREL_WINEPREFIX" WINEDEBUG=-all "$wine" wineboot </dev/null >/dev/null 2>&1
DISPLAY="$display" ctest --test-dir "$build" --output-on-failure -L display
WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -w
kill "$xvfb"
trap 'WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

echo "== installer and zip"
if [ -n "${VANDREL_SIGN_PFX:-}" ]; then
    echo "signing with the certificate $VANDREL_SIGN_PFX"
fi
(cd "$build" && cpack)
installer=$(ls "$build"/Vandrel-*-win64.exe | tail -n 1)
if [ -n "${VANDREL_SIGN_PFX:-}" ]; then
    # Signed by whom: the certificate's subject, read from the signature.
    signature=$(mktemp -d)
    osslsigncode extract-signature -pem -in "$installer" -out "$signature/pem" >/dev/null 2>&1 ||
        { echo "windows.sh: the installer carries no signature" >&2; exit 1; }
    echo "signed by: $(openssl pkcs7 -print_certs -in "$signature/pem" -noout 2>/dev/null |
        sed -n 's/^subject=//p' | head -n 1)"
    rm -rf "$signature"
fi
sh "$root/tools/install_check_win.sh" "$installer" "${installer%.exe}.zip"
if [ -z "${VANDREL_SIGN_PFX:-}" ]; then
    echo "windows.sh: this build is unsigned (set VANDREL_SIGN_PFX and VANDREL_SIGN_PASSWORD" \
        "to sign it; see the README)"
fi
