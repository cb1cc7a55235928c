#!/bin/sh
# Runs a Windows program of the cross build under Wine: the build's
# emulator for the document renderer and the tests (cmake/windows-mingw64.cmake).
#
# VANDREL_QT_WINDOWS: the unpacked Qt for MinGW, whose DLLs and plugins the
# program loads; VANDREL_MOSQUITTO_WINDOWS: libmosquitto and OpenSSL for it; VANDREL_WINEPREFIX: the Wine prefix (default ~/.wine-vandrel,
# made on first use). Wine hands a variable WINEX to the program as X, and
# passes QT_* variables not at all, so the Qt ones go over as WINEQT_*.
set -eu
: "${VANDREL_QT_WINDOWS:?wine-run.sh: set VANDREL_QT_WINDOWS to the unpacked Qt for MinGW}"
export WINEPREFIX="${VANDREL_WINEPREFIX:-$HOME/.wine-vandrel}"
export WINEDEBUG="${WINEDEBUG:--all}"
wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
fi
gcc_dll_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
export WINEPATH="$(winpath "$VANDREL_QT_WINDOWS/bin");$(winpath "$gcc_dll_dir");$(winpath /usr/x86_64-w64-mingw32/lib)"
# libmosquitto and OpenSSL, when the build has them (VANDREL_MOSQUITTO_WINDOWS).
if [ -n "${VANDREL_MOSQUITTO_WINDOWS:-}" ]; then
    WINEPATH="$WINEPATH;$(winpath "$VANDREL_MOSQUITTO_WINDOWS/bin")"
fi
export WINEQT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export WINEQT_FORCE_STDERR_LOGGING=1
export WINEQT_QPA_FONTDIR="$(winpath /usr/share/fonts/truetype/dejavu)"
export WINEQT_PLUGIN_PATH="$(winpath "$VANDREL_QT_WINDOWS/plugins")"
# The prefix's dosdevices folder, where a test maps a COM port to a
# pseudo-terminal.
export VANDREL_WINE_DOSDEVICES="$WINEPREFIX/dosdevices"
exec "$wine" "$@"
