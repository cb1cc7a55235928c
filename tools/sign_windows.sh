#!/bin/sh
# Signs Windows programs with Authenticode, in place, with osslsigncode
# (Debian's package of it), when a certificate is given; does nothing
# otherwise. The packaging runs it on Vandrel.exe and kivro-sim.exe as
# they go into the installer and the zip (packaging/windows.cmake), and
# makensis on the uninstaller and the installer (windows/NSIS.template.in).
#
# VANDREL_SIGN_PFX        the certificate with its private key (PKCS#12, .pfx)
# VANDREL_SIGN_PASSWORD   its password (may be empty)
# VANDREL_SIGN_TIMESTAMP  optional: an RFC 3161 time-stamp server's URL, so
#                         the signature outlives the certificate
# Usage: sh tools/sign_windows.sh FILE...
set -eu

[ -n "${VANDREL_SIGN_PFX:-}" ] || exit 0
[ -f "$VANDREL_SIGN_PFX" ] || { echo "sign_windows: no certificate at $VANDREL_SIGN_PFX" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "sign_windows: osslsigncode is missing (apt-get install osslsigncode)" >&2; exit 1; }

# The password goes through a file only this user can read, not the
# command line, where other users see it.
umask 077
pass=$(mktemp)
trap 'rm -f "$pass"' EXIT
printf '%s' "${VANDREL_SIGN_PASSWORD:-}" >"$pass"
for file in "$@"; do
    rm -f "$file.signed"
    # shellcheck disable=SC2086 # the time-stamp option is two words or none
    osslsigncode sign -pkcs12 "$VANDREL_SIGN_PFX" -readpass "$pass" -h sha256 \
        -n Vandrel -i https://www.kivro.example/ \
        ${VANDREL_SIGN_TIMESTAMP:+-ts $VANDREL_SIGN_TIMESTAMP} \
        -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
    echo "sign_windows: signed $(basename "$file")"
done
