#!/bin/sh
# Reads back the resources of a Windows program as Explorer reads them:
# the sizes of its icon, its version information and its manifest, and
# fails where one is missing or says something else than it should. Run by
# the Windows build's tests on Vandrel.exe and kivro-sim.exe
# (tests/CMakeLists.txt) and by tools/install_check_win.sh on the installer
# and the uninstaller.
# Usage: sh tools/check_resources.sh VERSION VENDOR FILE...
# (MinGW-w64's binutils read the file: x86_64-w64-mingw32-windres, -objcopy)
set -eu

version=${1:?usage: $0 VERSION VENDOR FILE...}
vendor=${2:?usage: $0 VERSION VENDOR FILE...}
shift 2
windres=${WINDRES:-x86_64-w64-mingw32-windres}
objcopy=${OBJCOPY:-x86_64-w64-mingw32-objcopy}
major=${version%%.*}
rest=${version#*.}
minor=${rest%%.*}
patch=${rest#*.}

status=0
for file in "$@"; do
    name=$(basename "$file")
    bad() {
        echo "check_resources: $name: $*" >&2
        status=1
    }
    rc=$("$windres" -i "$file" -J coff -O rc) || { bad "no resources"; continue; }

    # The icon: the sizes of the first icon group, the one Explorer shows
    # (a width of 0 stands for 256).
    sizes=$(printf '%s\n' "$rc" | awk '
        /RT_GROUP_ICON/ { group++ }
        group == 1 && /Element no/ {
            split($0, quoted, "\"")
            n = split(quoted[2], escape, "\\")
            width = escape[2]
            value = 0
            for (i = 1; i <= length(width); i++) value = value * 8 + substr(width, i, 1)
            printf "%d ", value == 0 ? 256 : value
        }')
    for size in 16 32 48 256; do
        case " $sizes" in
        *" $size "*) ;;
        *) bad "the icon has no image of $size pixels (it has: $sizes)" ;;
        esac
    done

    # The version: numbers and texts from the project's version.
    printf '%s\n' "$rc" | grep -q "FILEVERSION $major, $minor, $patch, 0" ||
        bad "FILEVERSION is not $major, $minor, $patch, 0"
    printf '%s\n' "$rc" | grep -q "PRODUCTVERSION $major, $minor, $patch, 0" ||
        bad "PRODUCTVERSION is not $major, $minor, $patch, 0"
    for key in FileVersion ProductVersion; do
        printf '%s\n' "$rc" | grep -q "VALUE \"$key\", \"$version\"" || bad "$key is not $version"
    done
    company=$(printf '%s\n' "$rc" | sed -n 's/.*VALUE "CompanyName", "\(.*\)".*/\1/p')
    [ "$company" = "$vendor" ] || bad "CompanyName is '$company', not $vendor"
    description=$(printf '%s\n' "$rc" | sed -n 's/.*VALUE "FileDescription", "\(.*\)".*/\1/p')
    [ -n "$description" ] || bad "no FileDescription"

    # The manifest, read from the resource section as it is stored.
    section=$(mktemp)
    "$objcopy" -O binary --only-section=.rsrc "$file" "$section"
    manifest=$(tr -d '\r\n' <"$section" | grep -ao '<assembly.*</assembly>' || true)
    rm -f "$section"
    [ -n "$manifest" ] || bad "no manifest"
    found=""
    case "$manifest" in
    *'<dpiAwareness'*'>PerMonitorV2'*) found="$found per-monitor v2 DPI awareness," ;;
    *) bad "the manifest declares no per-monitor v2 DPI awareness" ;;
    esac
    case "$manifest" in
    *'<activeCodePage'*'>UTF-8</activeCodePage>'*) found="$found UTF-8 code page," ;;
    *) bad "the manifest declares no UTF-8 active code page" ;;
    esac
    case "$manifest" in
    *'"Microsoft.Windows.Common-Controls"'*'version="6.0.0.0"'*) found="$found common controls 6," ;;
    *) bad "the manifest asks for no common controls of version 6" ;;
    esac
    case "$manifest" in
    *'requestedExecutionLevel level="asInvoker"'*) found="$found as invoker" ;;
    *) bad "the manifest does not run the program as its invoker" ;;
    esac
    echo "$name: icon ${sizes% }; version $version, \"$description\", $company; manifest:$found"
done
exit "$status"
