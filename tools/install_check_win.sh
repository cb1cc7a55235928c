#!/bin/sh
# Checks the Windows installer and the zip the way a user meets them, in the
# Wine prefix:
#  - the installer's and the uninstaller's icon, version and manifest;
#  - a silent install in each scope: "just for me" (/CurrentUser, below
#    %LOCALAPPDATA%\Programs, the uninstall entry in HKCU) and "for all
#    users" (/AllUsers with a desktop shortcut, into Program Files, the entry
#    in HKLM): the files, the shortcuts and every value of the entry;
#  - the installed `Vandrel.exe --version`;
#  - the program started through its Start-menu shortcut on a virtual
#    display: its window appears, WM_CLOSE closes it as File, Exit does,
#    it ends with status 0, and having logged nothing it leaves no journal;
#  - the entry's quiet uninstall: nothing of the program is left, no key,
#    no shortcut; the user's settings and journals stay, unless
#    /RemoveUserData asks for them too;
#  - the zip, portable: run from its folder it keeps its settings beside
#    itself and leaves nothing in the registry or in the user's folders.
# The installed program runs without the SDK on Wine's DLL path, so a DLL
# the installer lacks shows here.
# Usage: sh tools/install_check_win.sh build-win/Vandrel-<version>-win64.exe [the .zip]
# (VANDREL_WINEPREFIX: the prefix, default build-wine-prefix).
set -eu

installer=${1:?usage: $0 Vandrel-VERSION-win64.exe [Vandrel-VERSION-win64.zip]}
zip=${2:-${installer%.exe}.zip}
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$installer" ] || { echo "install_check_win: no such file $installer" >&2; exit 1; }
[ -f "$zip" ] || { echo "install_check_win: no such file $zip" >&2; exit 1; }
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
version=$(basename "$installer" | sed -n 's/^Vandrel-\(.*\)-win64\.exe$/\1/p')
vendor=$(sed -n 's/^set(VANDREL_VENDOR "\(.*\)")$/\1/p' "$root/CMakeLists.txt")
export WINEPREFIX=${VANDREL_WINEPREFIX:-"$root/build-wine-prefix"}
export WINEDEBUG=-all
unset WINEPATH
wine=/usr/lib/wine/wine64
user=$(id -un)
drive="$WINEPREFIX/drive_c"
profile="$drive/users/$user"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Vandrel'
settings_key="Software\\$vendor\\Vandrel"
data="$profile/AppData/Local/$vendor/Vandrel"

fail() {
    printf 'install_check_win: %s\n' "$*" >&2
    exit 1
}

# A registry value as `reg query` prints it; empty when there is none.
reg_value() {
    "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *\(.*\)$/\1/p"
}
reg_has() {
    "$wine" reg query "$1" >/dev/null 2>&1
}

# What an interrupted earlier check left would make the installer remove it
# first, or the checks below find it.
clean_up() {
    for hive in HKCU HKLM; do
        "$wine" reg delete "$hive\\$uninstall_key" /f >/dev/null 2>&1 || true
    done
    "$wine" reg delete "HKCU\\Software\\$vendor" /f >/dev/null 2>&1 || true
    rm -rf "$profile/AppData/Local/Programs/Vandrel" "$drive/Program Files/Vandrel" \
        "$drive/VandrelZip" "$profile/AppData/Local/$vendor" \
        "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vandrel" \
        "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vandrel" \
        "$drive/users/Public/Desktop/Vandrel.lnk" "$profile/Desktop/Vandrel.lnk"
}

echo "== the installer's resources"
sh "$root/tools/check_resources.sh" "$version" "$vendor" "$installer"

# The program's window must be on a virtual display; a Wine session begun
# without one (the tests' one) keeps its desktop without one.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true' EXIT
clean_up

# Waits until the program is up: its window "Vandrel" is on the display
# ($1, its journal folder, is not made while nothing is logged); $2 is a
# process to watch meanwhile.
wait_until_up() {
    tries=0
    # The title is "Vandrel — <profile>" since the window shows its profile.
    until xwininfo -root -tree 2>/dev/null | grep -q '"Vandrel\( — [^"]*\)\?": ('; do
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ] || ! kill -0 "$2" 2>/dev/null; then
            kill -KILL "$2" 2>/dev/null || true
            cat "$log" >&2
            fail "the program did not come up"
        fi
        sleep 0.1
    done
    echo "up: its window \"Vandrel\" is on the display"
}

# Closes the program with WM_CLOSE (taskkill without /f, in this prefix's
# session) until process $1 has ended, and checks that it holds no journal
# in $2 and, having logged nothing, made none: it closed its windows as
# File, Exit does.
close_program() {
    # WM_CLOSE is sent again until the program has ended.
    tries=0
    while kill -0 "$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -le 60 ] || { kill -KILL "$1"; fail "the program did not close"; }
        "$wine" taskkill /im Vandrel.exe >/dev/null 2>&1 || true
        sleep 1
    done
    if ls "$2"/*.lock >/dev/null 2>&1; then
        fail "the journal is still locked: the program did not close its windows"
    fi
    if ls "$2"/journal-*.txt >/dev/null 2>&1; then
        fail "a window that logged nothing left a journal in $2"
    fi
}

# Starts the shortcut $1 as Explorer does (the shell's open action on the
# .lnk) and checks that it starts the program $2 (a Windows path) in its
# journal folder $3, that its window appears and that it closes cleanly.
start_shortcut() {
    rm -f "$3"/journal-*.txt "$3"/*.lock
    log=$(mktemp)
    WINEQT_QPA_PLATFORM=windows WINEQT_FORCE_STDERR_LOGGING=1 \
        "$wine" start /unix "$1" >"$log" 2>&1 || fail "start $(basename "$1") failed"
    # The program the shortcut started (start does not wait for a program
    # behind a shortcut): the process whose command line is its path.
    tries=0
    until pid=$(ps -eo pid=,args= | EXE="$2" awk '
            { p = $1; $1 = ""; sub(/^ /, "") } $0 == ENVIRON["EXE"] { print p }') &&
        [ -n "$pid" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || { cat "$log" >&2; fail "$(basename "$1") started no $2"; }
        sleep 0.1
    done
    printf 'the shortcut started %s\n' "$2"
    wait_until_up "$3" "$pid"
    close_program "$pid" "$3"
    cat "$log"
    rm -f "$log"
    echo "closed cleanly"
}

# Starts the program $1 (a Unix path) from its folder, as from Explorer,
# and checks as above, and also that it ends with status 0.
start_program() {
    rm -rf "$2"
    log=$(mktemp)
    (cd "$(dirname "$1")" && WINEQT_QPA_PLATFORM=windows WINEQT_FORCE_STDERR_LOGGING=1 \
        exec "$wine" "$1") >"$log" 2>&1 &
    pid=$!
    wait_until_up "$2" "$pid"
    close_program "$pid" "$2"
    status=0
    wait "$pid" || status=$?
    cat "$log"
    rm -f "$log"
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
    echo "ended cleanly, with status 0"
}

for scope in CurrentUser AllUsers; do
    if [ "$scope" = CurrentUser ]; then
        hive=HKCU
        other=HKLM
        dir="$profile/AppData/Local/Programs/Vandrel"
        windir="C:\\users\\$user\\AppData\\Local\\Programs\\Vandrel"
        menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vandrel"
        options="/S /CurrentUser"
        desktop=""
    else
        hive=HKLM
        other=HKCU
        dir="$drive/Program Files/Vandrel"
        windir='C:\Program Files\Vandrel'
        menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vandrel"
        options="/S /AllUsers /DesktopShortcut"
        desktop="$drive/users/Public/Desktop/Vandrel.lnk"
    fi
    key="$hive\\$uninstall_key"

    echo "== silent install, $scope: $options"
    # shellcheck disable=SC2086 # the options are words
    "$wine" "$installer" $options || fail "the installer ended with status $?"
    for file in Vandrel.exe kivro-sim.exe version.txt Vandrel.pdf Farnholm_PB_en.pdf LICENSE.txt \
        Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll Qt6SerialPort.dll libpcre2-16.dll \
        libmosquitto.dll libssl-3-x64.dll libcrypto-3-x64.dll licences/mosquitto-LICENSE.txt \
        licences/OpenSSL-LICENSE.txt libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
        platforms/qoffscreen.dll styles/qwindowsvistastyle.dll licences/Qt-NOTICE.txt \
        licences/LGPL-3.txt licences/PCRE2-LICENCE.txt Uninstall.exe; do
        [ -f "$dir/$file" ] || fail "the installer did not install $file into $windir"
    done
    [ ! -e "$dir/portable.ini" ] || fail "the installed program is portable"
    printf 'installed into %s\n' "$windir"
    for link in Vandrel.lnk "Vandrel manual.lnk" "PB handbook.lnk"; do
        [ -f "$menu/$link" ] || fail "no Start-menu entry Vandrel/$link"
    done
    echo "Start menu: ${menu#"$drive/"}"
    if [ -n "$desktop" ]; then
        [ -f "$desktop" ] || fail "no desktop shortcut"
        echo "desktop: ${desktop#"$drive/"}"
    fi

    echo "== the uninstall entry in $hive"
    reg_has "$key" || fail "no uninstall entry $key"
    ! reg_has "$other\\$uninstall_key" || fail "an uninstall entry in $other too"
    for name in DisplayName DisplayVersion Publisher DisplayIcon InstallLocation UninstallString \
        QuietUninstallString EstimatedSize; do
        printf '%-22s %s\n' "$name" "$(reg_value "$key" "$name")"
    done
    [ "$(reg_value "$key" DisplayName)" = Vandrel ] || fail "DisplayName is not Vandrel"
    [ "$(reg_value "$key" DisplayVersion)" = "$version" ] || fail "DisplayVersion is not $version"
    [ "$(reg_value "$key" Publisher)" = "$vendor" ] ||
        fail "Publisher is not $vendor, the name the settings are kept under"
    [ "$(reg_value "$key" InstallLocation)" = "$windir" ] || fail "InstallLocation is not $windir"
    [ "$(reg_value "$key" DisplayIcon)" = "$windir\\Vandrel.exe,0" ] || fail "DisplayIcon is wrong"
    [ "$(reg_value "$key" UninstallString)" = "\"$windir\\Uninstall.exe\" /$scope" ] ||
        fail "UninstallString is wrong"
    quiet=$(reg_value "$key" QuietUninstallString)
    [ "$quiet" = "\"$windir\\Uninstall.exe\" /S /$scope" ] || fail "QuietUninstallString is wrong"
    size=$(($(reg_value "$key" EstimatedSize)))
    actual=$(du -sk "$dir" | cut -f1)
    # In KiB, as the folder takes within a few per cent.
    [ "$size" -gt $((actual * 9 / 10)) ] && [ "$size" -lt $((actual * 11 / 10)) ] ||
        fail "EstimatedSize $size KiB, the folder takes $actual KiB"

    if [ "$scope" = CurrentUser ]; then
        echo "== the uninstaller's resources"
        sh "$root/tools/check_resources.sh" "$version" "$vendor" "$dir/Uninstall.exe"

        echo "== Vandrel.exe --version"
        out=$(WINEQT_QPA_PLATFORM=offscreen "$wine" "$dir/Vandrel.exe" --version | tr -d '\r')
        echo "$out"
        [ "$out" = "Vandrel $version" ] || fail "--version printed '$out', not 'Vandrel $version'"
    fi

    echo "== started through the Start menu's shortcut, closed from outside"
    start_shortcut "$menu/Vandrel.lnk" "$windir\\Vandrel.exe" "$data/journal"

    echo "== the quiet uninstall of the entry${desktop:+, and the settings with it}"
    # A journal of an earlier run of the user's, which only /RemoveUserData
    # takes.
    mkdir -p "$data/journal"
    printf '2026-01-01T00:00:00.000+00:00  port closed\n' >"$data/journal/journal-20260101-000000-1.txt"
    # The registered command as Windows runs it: the quoted program and its
    # options.
    program=$(printf '%s' "$quiet" | sed -n 's/^"\([^"]*\)".*/\1/p')
    arguments=${quiet#\""$program"\"}
    [ -z "$desktop" ] || arguments="$arguments /RemoveUserData"
    # shellcheck disable=SC2086 # the options are words
    "$wine" "$program" $arguments || fail "the uninstaller ended with status $?"
    # It runs on from a copy in the temporary folder: wait for it.
    /usr/lib/wine/wineserver -w
    [ ! -e "$dir" ] || fail "left after uninstall: $(cd "$dir" && find . -type f)"
    [ ! -e "$menu" ] || fail "the Start-menu folder is left after uninstall"
    [ -z "$desktop" ] || [ ! -e "$desktop" ] || fail "the desktop shortcut is left after uninstall"
    for h in HKCU HKLM; do
        ! reg_has "$h\\$uninstall_key" || fail "the uninstall entry in $h is left"
        ! reg_has "$h\\Software\\The Vandrel developers" || fail "$h\\Software\\The Vandrel developers"
    done
    ! reg_has "HKLM\\Software\\$vendor" || fail "a key HKLM\\Software\\$vendor is left"
    if [ -z "$desktop" ]; then
        # Kept unless asked: the settings the run stored, and its journal.
        reg_has "HKCU\\$settings_key\\windows" || fail "the uninstall took the user's settings"
        ls "$data/journal"/journal-*.txt >/dev/null 2>&1 ||
            fail "the uninstall took the user's journals"
        echo "nothing of the program left; the user's settings and journals kept"
    else
        ! reg_has "HKCU\\Software\\$vendor" || fail "HKCU\\Software\\$vendor is left"
        [ ! -e "$profile/AppData/Local/$vendor" ] || fail "the journals are left"
        echo "nothing of the program left, nor the user's settings and journals, nor an empty key"
    fi
done

echo "== the portable zip"
portable="$drive/VandrelZip"
mkdir -p "$portable"
(cd "$portable" && cmake -E tar xf "$zip")
folder="$portable/$(basename "$zip" .zip)"
[ -f "$folder/portable.ini" ] || fail "the zip has no portable.ini beside Vandrel.exe"
[ -f "$folder/Vandrel.exe" ] || fail "the zip has no Vandrel.exe"
# The registry as it stands, to compare with after the run.
export_registry() {
    for h in HKCU HKLM; do
        "$wine" reg export "$h" "C:\\VandrelZip\\$h-$1.reg" /y >/dev/null 2>&1
        iconv -f UTF-16LE -t UTF-8 "$portable/$h-$1.reg" | tr -d '\r' | grep '^\[' |
            sort >"$portable/$h-$1.keys"
    done
}
export_registry before
start_program "$folder/Vandrel.exe" "$folder/data/$vendor/Vandrel/journal"
export_registry after
grep -q '^\[windows\]' "$folder/data/$vendor/Vandrel.ini" 2>/dev/null ||
    grep -q '^\[windows' "$folder/data/$vendor/Vandrel.ini" ||
    fail "no settings beside the portable program"
! reg_has "HKCU\\Software\\$vendor" || fail "the portable program wrote HKCU\\Software\\$vendor"
! reg_has "HKLM\\Software\\$vendor" || fail "the portable program wrote HKLM\\Software\\$vendor"
[ ! -e "$profile/AppData/Local/$vendor" ] || fail "the portable program wrote into AppData"
for h in HKCU HKLM; do
    added=$(comm -13 "$portable/$h-before.keys" "$portable/$h-after.keys")
    if printf '%s\n' "$added" | grep -qi "$vendor\|vandrel"; then
        fail "keys of the program added to $h: $added"
    fi
    printf '%s: %s keys added by the run, none of the program'"'"'s%s\n' "$h" \
        "$(printf '%s' "$added" | grep -c . || true)" \
        "${added:+ (Wine's own: $(printf '%s' "$added" | tr '\n' ' '))}"
done
echo "settings: ${folder#"$drive/"}/data/$vendor/Vandrel.ini; nothing in the registry or AppData"
rm -rf "$portable"
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w
kill "$xvfb"
trap - EXIT
echo "install_check_win: all good"
