#!/bin/sh
# The Windows part of tools/dev.sh ("sh tools/dev.sh windows", which first
# installs the Debian packages it needs): unpacks the Qt for MinGW, makes a
# Wine prefix once, cross-builds Vandrel.exe, the simulator and the tests,
# runs the tests under Wine, makes the installer and the zip, and checks the
# installer in the Wine prefix.
#
# VANDREL_WINDOWS_SDK   the SDK archive qt-6.4.2-mingw64.tar.xz, or the folder
#                       that holds it (default: ../shared/windows beside the
#                       repository)
# VANDREL_WINDOWS_BUILD_DIR   the build folder (default: build-win)
# VANDREL_WINDOWS_SDK_DIR     where the SDK is unpacked (default: build-win-sdk)
# VANDREL_WINEPREFIX    the Wine prefix (default: build-wine-prefix)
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

if [ ! -f "$VANDREL_WINEPREFIX/system.reg" ]; then
    echo "== making the Wine prefix $VANDREL_WINEPREFIX"
    mkdir -p "$VANDREL_WINEPREFIX"
    WINEPREFIX="$VANDREL_WINEPREFIX" WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1
    WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -w
fi

# The one-line change to Qt goes into the installer beside Qt's notice.
patch="$(dirname "$sdk")/qwindows-no-direct2d.patch"
[ -f "$patch" ] || patch=""

echo "== cross build into $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw64.cmake" \
    -DVANDREL_QT_WINDOWS="$VANDREL_QT_WINDOWS" -DVANDREL_QT_PATCH="$patch" \
    -DVANDREL_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"

# A Wine server for the whole run, so that the tests do not each start one.
WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -p
trap 'WINEPREFIX="$VANDREL_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
# The first program of a session starts Wine's own services, which would
# keep the first test's output open until its timeout: start them here.
WINEPREFIX="$VANDREL_WINEPREFIX" WINEDEBUG=-all "$wine" wineboot </dev/null >/dev/null 2>&1

echo "== tests under Wine"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

echo "== installer and zip"
(cd "$build" && cpack)
sh "$root/tools/install_check_win.sh" "$(ls "$build"/Vandrel-*-win64.exe | tail -n 1)"
