#!/bin/sh
# Checks the Windows installer the way a user meets it, in the Wine prefix:
# a silent install, the files beside Vandrel.exe and the Start-menu entry,
# the installed `Vandrel.exe --version`, a headless start that is closed from
# outside as File, Exit closes it, and a silent uninstall that leaves no file
# of the program behind. The installed program runs without the SDK on
# Wine's DLL path, so a DLL the installer lacks shows here.
# Usage: sh tools/install_check_win.sh build-win/Vandrel-<version>-win64.exe
# (VANDREL_WINEPREFIX: the prefix, default build-wine-prefix).
set -eu

installer=${1:?usage: $0 Vandrel-VERSION-win64.exe}
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$installer" ] || { echo "install_check_win: no such file $installer" >&2; exit 1; }
version=$(basename "$installer" | sed -n 's/^Vandrel-\(.*\)-win64\.exe$/\1/p')
export WINEPREFIX=${VANDREL_WINEPREFIX:-"$root/build-wine-prefix"}
export WINEDEBUG=-all
unset WINEPATH
wine=/usr/lib/wine/wine64
dir="$WINEPREFIX/drive_c/VandrelCheck"

fail() {
    echo "install_check_win: $*" >&2
    exit 1
}

echo "== silent install into C:\\VandrelCheck"
# What an interrupted earlier check left would make the installer ask to
# uninstall it first.
rm -rf "$dir"
"$wine" reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vandrel' /f \
    >/dev/null 2>&1 || true
find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Vandrel' -prune -exec rm -rf {} +
"$wine" "$installer" /S '/D=C:\VandrelCheck'
for file in Vandrel.exe kivro-sim.exe version.txt Vandrel.pdf Farnholm_PB_en.pdf LICENSE.txt \
    Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll Qt6SerialPort.dll libpcre2-16.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
    platforms/qoffscreen.dll styles/qwindowsvistastyle.dll licences/Qt-NOTICE.txt \
    licences/LGPL-3.txt licences/PCRE2-LICENCE.txt Uninstall.exe; do
    [ -f "$dir/$file" ] || fail "the installer did not install $file"
done
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Vandrel/Vandrel.lnk' | head -n 1)
[ -n "$menu" ] || fail "no Start-menu entry Vandrel\\Vandrel.lnk"
echo "Start menu: ${menu#"$WINEPREFIX/drive_c/"}"

echo "== Vandrel.exe --version"
out=$(WINEQT_QPA_PLATFORM=offscreen "$wine" 'C:\VandrelCheck\Vandrel.exe' --version | tr -d '\r')
echo "$out"
[ "$out" = "Vandrel $version" ] || fail "--version printed '$out', not 'Vandrel $version'"

echo "== start headless, close from outside"
# On a virtual X display with the windows platform plugin, so that the
# window is a real Windows window: taskkill (without /f) sends it WM_CLOSE,
# which closes it as File, Exit does. Wine does not turn SIGINT into a
# console event for a program without a console.
journal="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Kivro_Software/Vandrel/journal"
rm -rf "$journal"
# A Wine session begun without a display (the tests' one) keeps its desktop
# without one; the program's window must be on the virtual display.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
log=$(mktemp)
DISPLAY="$display" WINEQT_QPA_PLATFORM=windows WINEQT_FORCE_STDERR_LOGGING=1 \
    "$wine" 'C:\VandrelCheck\Vandrel.exe' >"$log" 2>&1 &
pid=$!
# Up when its window is on the display (a window that has logged nothing
# has made no journal yet).
tries=0
until DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"Vandrel"'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        cat "$log" >&2
        fail "the installed program did not come up"
    fi
    sleep 0.1
done
# WM_CLOSE is sent again until the program has ended.
tries=0
while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 60 ] || { kill -KILL "$pid"; fail "the installed program did not close"; }
    DISPLAY="$display" "$wine" taskkill /im Vandrel.exe >/dev/null 2>&1 || true
    sleep 1
done
status=0
wait "$pid" || status=$?
cat "$log"
rm -f "$log"
kill "$xvfb"
[ "$status" -eq 0 ] || fail "the installed program ended with status $status"
if ls "$journal"/*.lock >/dev/null 2>&1; then
    fail "the journal is still locked: the program did not close its windows"
fi
echo "ended cleanly"

echo "== silent uninstall"
"$wine" 'C:\VandrelCheck\Uninstall.exe' /S '_?=C:\VandrelCheck'
# With _?= the uninstaller runs in place and leaves only itself.
left=$(cd "$dir" && find . -type f ! -name Uninstall.exe)
[ -z "$left" ] || fail "left after uninstall: $left"
rm -rf "$dir"
if find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Vandrel*' | grep -q .; then
    fail "the Start-menu entry is left after uninstall"
fi
echo "install_check_win: all good"
