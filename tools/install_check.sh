#!/bin/sh
# Checks a built Debian package the way a user meets it: lintian reports no
# errors, `apt-get install ./FILE.deb` installs it, `Vandrel --version` prints
# the version, the installed program starts headless and ends cleanly on
# SIGTERM, and `apt-get remove` takes it away again. Needs root (CI is).
# Usage: sh tools/install_check.sh build/vandrel_<version>_amd64.deb
set -eu

deb=${1:?usage: $0 PACKAGE.deb}
case "$deb" in
/*) ;;
*) deb="$(pwd)/$deb" ;;
esac
[ -f "$deb" ] || { echo "install_check: no such file $deb" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
export DEBIAN_FRONTEND=noninteractive

fail() {
    echo "install_check: $*" >&2
    exit 1
}

if ! command -v lintian >/dev/null; then
    apt-get install -y -q --no-install-recommends lintian
fi
echo "== lintian"
lintian --fail-on error "$deb" || fail "lintian reports errors"

echo "== apt-get install $deb"
apt-get install -y -q "$deb"
dpkg -L vandrel
for file in /usr/bin/Vandrel /usr/share/applications/example.kivro.Vandrel.desktop \
    /usr/share/icons/hicolor/48x48/apps/example.kivro.Vandrel.png \
    /usr/share/metainfo/example.kivro.Vandrel.metainfo.xml /usr/share/vandrel/version.txt \
    /usr/share/doc/vandrel/Vandrel.pdf /usr/share/doc/vandrel/Farnholm_PB_en.pdf \
    /usr/share/doc/vandrel/copyright; do
    [ -f "$file" ] || fail "the package did not install $file"
done

echo "== Vandrel --version"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM Vandrel --version)
echo "$out"
[ "$out" = "Vandrel $version" ] || fail "Vandrel --version printed '$out', not 'Vandrel $version'"
if Vandrel --no-such-option 2>/dev/null; then
    fail "an unknown option was accepted"
fi

echo "== start headless, end with SIGTERM"
home=$(mktemp -d)
HOME="$home" XDG_CONFIG_HOME="$home" XDG_DATA_HOME="$home" XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen \
    Vandrel &
pid=$!
# The program catches SIGTERM once its window is up.
tries=0
until [ -r "/proc/$pid/status" ] &&
    [ $((0x$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status") >> 14 & 1)) -eq 1 ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        fail "the installed program did not come up"
    fi
    sleep 0.1
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
rm -rf "$home"
[ "$status" -eq 0 ] || fail "the installed program ended with status $status on SIGTERM"
echo "ended cleanly"

echo "== apt-get remove vandrel"
apt-get remove -y -q vandrel
if dpkg-query -W -f='${Status}' vandrel 2>/dev/null | grep -q "ok installed"; then
    fail "vandrel is still installed"
fi
for file in /usr/bin/Vandrel /usr/share/doc/vandrel /usr/share/vandrel; do
    [ ! -e "$file" ] || fail "$file is left after removal"
done
echo "install_check: all good"
