#!/bin/sh
# The serial pair of the link tests (a CTest fixture): a socat pair of
# pseudo-terminals whose ends are DIR/a and DIR/b. With a Wine prefix given,
# its ends are also the prefix's COM ports COM7 and COM8
# (dosdevices/com7 -> /dev/pts/N), as a Windows program under Wine sees a
# serial port.
# Usage: serial-pair.sh start|stop DIR [WINEPREFIX]
set -eu

action=${1:?usage: $0 start|stop DIR [WINEPREFIX]}
dir=${2:?usage: $0 start|stop DIR [WINEPREFIX]}
prefix=${3:-}

stop() {
    if [ -f "$dir/socat.pid" ]; then
        kill "$(cat "$dir/socat.pid")" 2>/dev/null || true
        rm -f "$dir/socat.pid"
    fi
    if [ -n "$prefix" ]; then
        rm -f "$prefix/dosdevices/com7" "$prefix/dosdevices/com8"
    fi
}

case "$action" in
start)
    stop
    mkdir -p "$dir"
    rm -f "$dir/a" "$dir/b"
    socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/socat.pid"
    tries=0
    until [ -e "$dir/a" ] && [ -e "$dir/b" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || { echo "serial-pair: socat made no pair" >&2; exit 1; }
        sleep 0.05
    done
    if [ -n "$prefix" ]; then
        ln -sfn "$(readlink -f "$dir/a")" "$prefix/dosdevices/com7"
        ln -sfn "$(readlink -f "$dir/b")" "$prefix/dosdevices/com8"
    fi
    ;;
stop) stop ;;
*)
    echo "usage: $0 start|stop DIR [WINEPREFIX]" >&2
    exit 2
    ;;
esac
